export { parseActLog, parseActLogWithFights, ActLogParser, ActLogParseError } from './parser.js';
export { NO_FIGHTS_MESSAGE, NO_TIMESTAMPS_MESSAGE } from './constants.js';
export { readLogTime, formatLogTime } from './time.js';
export type * from './types.js';
