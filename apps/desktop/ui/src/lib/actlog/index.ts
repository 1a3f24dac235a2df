export { parseActLog, parseActLogWithFights, ActLogParser, ActLogParseError, columnsResult } from './parser.js';
export type { ActParseColumns } from './parser.js';
export { NO_FIGHTS_MESSAGE, NO_TIMESTAMPS_MESSAGE } from './constants.js';
export { readLogTime, formatLogTime } from './time.js';
export type * from './types.js';
export { canonicalJson, actSourceHash, actSourceHashSync, columnsSourceHash, writeCanonicalJson, Utf8HashSink } from './canonical.js';
export type { JsonSink } from './canonical.js';
export { Sha256 } from './sha256.js';
export { ActLogStream } from './stream.js';
export {
	fightPositionsByEncounter,
	fightUploadBody,
	markerUploadBody,
	syncPointUploadBody,
	uploadBodies
} from './upload.js';
export type { FightUpload, MarkerUpload, SyncPointUpload, UploadBodies, FightPositions } from './upload.js';
