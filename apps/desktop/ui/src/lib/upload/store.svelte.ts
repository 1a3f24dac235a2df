// UploadStore: the one upload the interface runs at a time: initiate, send the bytes, complete,
// and, when a step after initiate fails, ask the service where the video stands.
import { ApiClient, bearerHeader, getBaseUrl, seg } from '../api/client';
import type { UploadTicket, VideoStatus } from '../api/types';
import { failureMessage, refusedUploadMessage, UPLOAD_FAILED } from './rules';
import { defaultTransport, type UploadFile, type UploadTransport } from './transport';

export type UploadStatus = 'idle' | 'initiating' | 'uploading' | 'completing' | 'done' | 'error';

export interface UploadMeta {
  fightId?: string | null;
  capturedAt?: string | null;
  zoneId?: string | null;
  zoneName?: string | null;
  segmentStatus?: string | null;
  segmentIndex?: number | null;
}

export const ALREADY_UPLOADING = 'An upload is already in progress.';

export interface UploadDeps {
  post: <T>(path: string, body?: unknown) => Promise<T>;
  get: <T>(path: string) => Promise<T>;
  transport: UploadTransport;
  baseUrl: () => string;
  authHeader: (url: string) => Record<string, string>;
}

const realDeps = (): UploadDeps => ({
  post: ApiClient.post,
  get: ApiClient.get,
  transport: defaultTransport,
  baseUrl: getBaseUrl,
  authHeader: bearerHeader
});

const orNull = <T>(value: T | null | undefined): T | null => value ?? null;

export class UploadStoreClass {
  status = $state<UploadStatus>('idle');
  progress = $state(0);
  error = $state<string | null>(null);
  fileName = $state<string | null>(null);
  playerName = $state<string | null>(null);
  #deps: UploadDeps;

  constructor(deps: Partial<UploadDeps> = {}) {
    this.#deps = { ...realDeps(), ...deps };
  }

  get isBusy(): boolean {
    return this.status === 'initiating' || this.status === 'uploading' || this.status === 'completing';
  }

  reset = () => {
    this.status = 'idle';
    this.progress = 0;
    this.error = null;
    this.fileName = null;
    this.playerName = null;
  };

  /** Uploads one file as a POV video of the session; answers the service's video id. */
  upload = async (
    sessionId: string,
    memberUserId: string,
    playerName: string | null,
    file: UploadFile,
    meta: UploadMeta = {}
  ): Promise<string> => {
    if (this.isBusy) {
      this.error = ALREADY_UPLOADING;
      throw new Error(ALREADY_UPLOADING);
    }
    this.status = 'initiating';
    this.progress = 0;
    this.error = null;
    this.fileName = file.name;
    this.playerName = playerName;

    const videos = `/api/sessions/${seg(sessionId)}/videos`;
    let videoId: string | null = null;
    try {
      const ticket = await this.#deps.post<UploadTicket>(`${videos}/initiate`, {
        member_user_id: memberUserId,
        filename: file.name,
        file_size: file.size,
        fight_id: orNull(meta.fightId),
        captured_at: orNull(meta.capturedAt),
        zone_id: orNull(meta.zoneId),
        zone_name: orNull(meta.zoneName),
        segment_status: orNull(meta.segmentStatus),
        segment_index: orNull(meta.segmentIndex)
      });
      videoId = ticket.video_id;
      this.status = 'uploading';
      await this.#transfer(ticket.upload_url, file);
      this.status = 'completing';
      this.progress = 100;
      await this.#deps.post(`${videos}/${seg(videoId)}/complete`);
      return this.#finish(videoId);
    } catch (error) {
      let message = failureMessage(error);
      if (videoId !== null) {
        const outcome = await this.#recover(`${videos}/${seg(videoId)}`, message);
        if (outcome.ready) return this.#finish(videoId);
        message = outcome.message;
      }
      this.status = 'error';
      this.error = message;
      throw new Error(message);
    }
  };

  #finish(videoId: string): string {
    this.status = 'done';
    this.progress = 100;
    this.error = null;
    return videoId;
  }

  async #transfer(uploadUrl: string, file: UploadFile) {
    const url = new URL(uploadUrl, `${this.#deps.baseUrl()}/`).toString();
    const answer = await this.#deps.transport({
      url,
      file,
      headers: this.#deps.authHeader(url),
      onProgress: (loaded, total) => {
        // Sent is not yet accepted: 100 waits for the service's answer.
        if (total) this.progress = Math.min(99, Math.round((loaded / total) * 100));
      }
    });
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(refusedUploadMessage(answer.status, answer.statusText, answer.body));
    }
  }

  /** Asks where the video stands after a failure; reports the failure unless the service already holds the file. */
  async #recover(videoPath: string, message: string): Promise<{ ready: boolean; message: string }> {
    const report = (text: string) => this.#deps.post(`${videoPath}/fail`, { error_message: text });
    try {
      const status = await this.#deps.get<VideoStatus>(`${videoPath}/status`);
      // A video the service is processing has all its bytes: the upload went through.
      if (status?.state === 'ready' || status?.state === 'processing') return { ready: true, message };
      if (status?.state === 'failed') return { ready: false, message: status.error_message || message };
      if (status?.state === 'uploading') await report(message);
    } catch {
      await report(message).catch(() => undefined);
    }
    return { ready: false, message };
  }
}

export const UploadStore = new UploadStoreClass();
export { UPLOAD_FAILED };
