// Records that cross the core boundary. The answers' and events' types are written from the
// command contract (contract.ts); the requests below are the page's own shapes, which the bridge
// turns into a command's argument keys.
export * from './contract';

export interface SaveBufferOptions {
  label?: string | null;
  combatStartedAtUtc?: string | null;
  combatEndedAtUtc?: string | null;
  zoneId?: string | null;
  zoneName?: string | null;
  outcome?: string | null;
  index?: number | null;
}

export interface TranscodeRequest {
  inputPath: string;
  crf?: number | null;
  maxHeight?: number | null;
  audioBitrateKbps?: number | null;
}

export interface ExportClipRequest {
  inputUrl: string;
  startSecs: number;
  durationSecs: number;
  outputPath: string;
}
