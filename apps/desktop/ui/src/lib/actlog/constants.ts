// Milliseconds of log time.
export const IDLE_LIMIT_MS = 90_000;
export const BACKFILL_WINDOW_MS = 45_000;
export const ENGAGE_LOOKBACK_MS = 5_000;
export const CAST_DEDUP_WINDOW_MS = 15_000;
export const AUTO_START_BLOCK_MS = 8_000;
export const MAP_MATCH_MS = 60_000;
export const MIN_FIGHT_MS = 15_000;

export const NO_TIMESTAMPS_MESSAGE = 'No ACT timestamps were found in the selected log file.';
export const NO_FIGHTS_MESSAGE = 'No fights detected in this log.';
