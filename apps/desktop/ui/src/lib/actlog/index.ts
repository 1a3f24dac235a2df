export { parseActLog, parseActLogWithFights, ActLogParser, ActLogParseError } from './parser.js';
export { NO_FIGHTS_MESSAGE, NO_TIMESTAMPS_MESSAGE } from './constants.js';
export { readLogTime, formatLogTime } from './time.js';
export type * from './types.js';
export { canonicalJson, actSourceHash } from './canonical.js';
export {
	fightPositionsByEncounter,
	fightUploadBody,
	markerUploadBody,
	syncPointUploadBody,
	uploadBodies
} from './upload.js';
export type { FightUpload, MarkerUpload, SyncPointUpload, UploadBodies, FightPositions } from './upload.js';
