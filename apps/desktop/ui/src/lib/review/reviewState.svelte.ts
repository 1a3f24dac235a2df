// State of the session review page: the session, its pulls, the pull on show with everything
// that belongs to it, and the one playback clock every view follows.
import { actImportsApi, encountersApi, getBaseUrl, groupsApi, markersApi, pullsApi, sessionsApi, videosApi } from '../api/client';
import type {
  ActImport,
  EncounterRecord,
  FightImportLink,
  GroupDetail,
  MarkerRecord,
  MechanicEvent,
  PositionSample,
  PullRecord,
  SessionDetail,
  SessionRecord,
  VideoRecord
} from '../api/types';
import { convertFileSrc } from '../core/transport';
import { errorMessage } from '../stores/toast.svelte';
import { gameCapabilities, gameVocabulary } from '../text/vocabulary';
import { defaultClipName } from './format';
import { markOpening } from './openingMarks';
import {
  afterDrop,
  canManageSessions,
  chooseCurrentPull,
  initialActivePovKey,
  localVideosOfPull,
  serviceVideosOfPull,
  uploadBlockedReason,
  type PullVideos
} from './pulls';
import { isLocalMode, localPullMarkers, videosCoveringPull } from './localMode';
import { CLOCK_TICK_MS, clockTick, offsetOf, pullDurationSeconds } from './sync';
import { exportSource, resolveVideoUrl, type VideoSources } from './videoUrl';

export type ReviewTab = 'video' | 'timeline' | 'parse' | 'history';
export type LogScope = 'pull' | 'night';

export const LOAD_FAILED = 'Failed to load session';
export const LOG_SWITCH_FAILED = 'Could not switch log.';

/** Every read and write the page makes; tests hand in their own. */
export interface ReviewApi {
  sessionDetail(sid: string): Promise<SessionDetail>;
  pulls(sid: string): Promise<PullRecord[]>;
  groupDetail(groupId: string): Promise<GroupDetail>;
  actImports(sid: string): Promise<ActImport[]>;
  fightImports(sid: string): Promise<FightImportLink[]>;
  videos(sid: string): Promise<VideoRecord[]>;
  /** The markers of one pull, by time. */
  markers(sid: string, pullId: string): Promise<MarkerRecord[]>;
  positions(sid: string, pullId: string): Promise<PositionSample[]>;
  mechanicEvents(sid: string, pullId: string): Promise<MechanicEvent[]>;
  encounter(key: string): Promise<EncounterRecord | null>;
  updateSession(sid: string, body: { primary_act_import_id: string | null }): Promise<SessionRecord>;
  updatePull(sid: string, pullId: string, body: Record<string, unknown>): Promise<PullRecord>;
}

export const serviceReviewApi: ReviewApi = {
  sessionDetail: (sid) => sessionsApi.detail(sid),
  pulls: (sid) => pullsApi.list(sid),
  groupDetail: (id) => groupsApi.detail(id),
  actImports: (sid) => actImportsApi.list(sid),
  fightImports: (sid) => actImportsApi.fightImports(sid),
  videos: (sid) => videosApi.list(sid),
  markers: async (sid, pullId) =>
    (await localPullMarkers(sid, pullId)) ?? (await markersApi.list(sid)).filter((m) => m.fight_id === pullId),
  positions: (sid, pullId) => pullsApi.positions(sid, pullId),
  mechanicEvents: (sid, pullId) => pullsApi.mechanicEvents(sid, pullId),
  encounter: async (key) => (await encountersApi.get(key))?.encounter ?? null,
  updateSession: (sid, body) => sessionsApi.update(sid, body),
  updatePull: (sid, pullId, body) => pullsApi.update(sid, pullId, body)
};

export interface ReviewEnvironment {
  api: ReviewApi;
  localMode: () => boolean;
  covering: typeof videosCoveringPull;
  baseUrl: () => string;
  fileUrl: (path: string) => string;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  now: () => number;
}

const defaultEnvironment = (): ReviewEnvironment => ({
  api: serviceReviewApi,
  localMode: isLocalMode,
  covering: videosCoveringPull,
  baseUrl: getBaseUrl,
  fileUrl: convertFileSrc,
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  now: () => performance.now()
});

const messageOr = (error: unknown, fallback: string) => errorMessage(error) || fallback;

export class SessionReviewState {
  detail = $state<SessionDetail | null>(null);
  group = $state<GroupDetail | null>(null);
  pulls = $state<PullRecord[]>([]);
  pull = $state<PullRecord | null>(null);
  encounter = $state<EncounterRecord | null>(null);
  videos = $state<VideoRecord[]>([]);
  offsets = $state<Record<string, number>>({});
  activePovKey = $state('');
  /** Replaced whole, never changed in place: a long pull holds tens of thousands, and a deep proxy of each costs the page more than the list. */
  markers = $state.raw<MarkerRecord[]>([]);
  positions = $state<PositionSample[]>([]);
  mechanicEvents = $state<MechanicEvent[]>([]);
  actImports = $state<ActImport[]>([]);
  fightImports = $state<FightImportLink[]>([]);
  /** The night's combat-log imports that never finished (the application stopped during one). */
  unfinishedImports = $state<ActImport[]>([]);
  /** The pull on show is still being read (its videos, markers, positions, events, encounter). */
  hydrating = $state(false);
  playhead = $state(0);
  playing = $state(false);
  tab = $state<ReviewTab>('video');
  loading = $state(true);
  loadError = $state<string | null>(null);
  logBusy = $state(false);
  logError = $state<string | null>(null);
  importOpen = $state(false);
  uploadOpen = $state(false);
  compareOpen = $state(false);
  exportOpen = $state(false);
  commentFocusSignal = $state(0);
  /** The session id the last load asked for. */
  requestedSessionId = $state<string | null>(null);

  #env: ReviewEnvironment;
  #timer: unknown = null;
  #lastTick = 0;
  // A newer load or hydration makes the answers of an older one stale: they are dropped.
  #loadToken = 0;
  #disposed = false;
  #hydrateToken = 0;

  constructor(env: Partial<ReviewEnvironment> = {}) {
    this.#env = { ...defaultEnvironment(), ...env };
  }

  get vocab() {
    return gameVocabulary(this.detail?.game);
  }
  get capabilities() {
    return gameCapabilities(this.detail?.game);
  }
  get rawCapabilities(): Record<string, unknown> {
    return (this.detail?.game?.capabilities ?? {}) as Record<string, unknown>;
  }
  get members() {
    return this.group?.members ?? [];
  }
  get canManage() {
    return canManageSessions(this.group?.group);
  }
  get hasLogFileSource() {
    return this.capabilities.event_sources.includes('logfile');
  }
  get uploadBlocked() {
    return uploadBlockedReason(this.pulls, this.vocab);
  }
  get duration() {
    return pullDurationSeconds(this.pull?.duration_ms);
  }
  get sources(): VideoSources {
    return { localMode: this.#env.localMode(), baseUrl: this.#env.baseUrl(), fileUrl: this.#env.fileUrl };
  }
  get activeReadyVideo() {
    return this.videos.find((v) => v.id === this.activePovKey && v.state === 'ready') ?? null;
  }
  get exportSource() {
    return exportSource(this.activeReadyVideo, this.sources);
  }
  /** When the export source's first frame comes, from the pull's start, in seconds. */
  get exportOffsetSeconds() {
    return offsetOf(this.activeReadyVideo ?? undefined, this.offsets) / 1000;
  }
  get defaultClipName() {
    return defaultClipName(this.pull, this.activeReadyVideo, this.members);
  }
  resolveVideoUrl = (video: VideoRecord | null | undefined) => {
    try {
      return resolveVideoUrl(video, this.sources);
    } catch {
      return null;
    }
  };

  // The one clock.
  setPlayhead = (seconds: number) => {
    this.playhead = seconds;
  };
  setPlaying = (playing: boolean) => {
    this.playing = playing;
    if (playing && this.#timer === null) {
      this.#lastTick = this.#env.now();
      this.#timer = this.#env.setInterval(this.#tick, CLOCK_TICK_MS);
    } else if (!playing) {
      this.#stopTimer();
    }
  };
  setActivePovKey = (key: string) => {
    this.activePovKey = key;
  };
  /** The stage's playing picture as a pull time, or null while it is not playing. */
  #picture: (() => number | null) | null = null;
  setPictureClock = (read: (() => number | null) | null) => {
    this.#picture = read;
  };
  #tick = () => {
    const now = this.#env.now();
    const next = clockTick(this.playhead, this.duration, (now - this.#lastTick) / 1000, this.#picture?.() ?? null);
    this.#lastTick = now;
    this.playhead = next.playhead;
    if (!next.playing) this.setPlaying(false);
  };
  #stopTimer() {
    if (this.#timer !== null) this.#env.clearInterval(this.#timer);
    this.#timer = null;
  }

  setTab = (tab: ReviewTab) => {
    this.tab = tab === 'parse' && !this.capabilities.has_parse_integration ? 'video' : tab;
  };

  /** Loads the session and its pulls, chooses the pull on show and reads the roster. */
  loadSession = async (sid: string, wantedPullId: string | null, preferCurrent = true) => {
    const token = ++this.#loadToken;
    const fresh = () => token === this.#loadToken;
    this.requestedSessionId = sid;
    this.loading = true;
    this.loadError = null;
    try {
      const [detail, pulls] = await Promise.all([this.#env.api.sessionDetail(sid), this.#env.api.pulls(sid)]);
      markOpening('session read');
      if (!fresh()) return;
      if (this.detail?.session.id !== detail.session.id) this.group = null;
      this.detail = detail;
      // The game's capabilities come with the detail: no Parse tab for a game without the parse integration.
      this.setTab(this.tab);
      this.pulls = pulls;
      const next = chooseCurrentPull(pulls, wantedPullId, this.pull?.id, preferCurrent);
      // The pull's own reads go first: local mode answers one request at a time, and the stage's
      // video can start loading only once the pull's videos are known.
      this.#show(next);
      void this.#loadImports(sid, fresh);
      if (detail.group_id) {
        const group = await this.#env.api.groupDetail(detail.group_id);
        markOpening('roster read');
        if (!fresh()) return;
        this.group = group;
      } else {
        this.group = null;
      }
    } catch (error) {
      if (fresh()) this.loadError = messageOr(error, LOAD_FAILED);
    } finally {
      if (fresh()) this.loading = false;
    }
  };

  /**
   * Loads the session again and shows the wanted pull. The pull on show stays where it is
   * (playhead, play state); the page turns to the Video tab unless the tab is to be kept.
   */
  reloadSession = async (wantedPullId: string | null | undefined = this.pull?.id, keepTab = false) => {
    const sid = this.requestedSessionId;
    if (!sid) return;
    await this.loadSession(sid, wantedPullId ?? null, false);
    if (!keepTab) this.tab = 'video';
  };

  /** The shell's "tarvio:session-mutated" (an upload or a link finished elsewhere): reload in place. */
  onSessionMutated = (detail: { sessionId?: string; pullId?: string | null } | null | undefined) => {
    if (!detail || !this.requestedSessionId || detail.sessionId !== this.requestedSessionId) return;
    void this.reloadSession(detail.pullId ?? this.pull?.id, true);
  };

  /** Whether an answer for this session is still wanted: the page has not gone to another one. */
  #forSession(sid: string) {
    return () => !this.#disposed && this.requestedSessionId === sid;
  }

  async #loadImports(sid: string, fresh: () => boolean) {
    const [imports, links] = await Promise.allSettled([this.#env.api.actImports(sid), this.#env.api.fightImports(sid)]);
    if (!fresh()) return;
    const listed = imports.status === 'fulfilled' && Array.isArray(imports.value) ? imports.value : [];
    this.unfinishedImports = listed.filter((i) => i.completed_at === null);
    // The log choices need both lists.
    const both = imports.status === 'fulfilled' && links.status === 'fulfilled';
    this.actImports = both ? listed : [];
    this.fightImports = both ? links.value : [];
  }

  /** Shows a pull; the pull already on show is refreshed where it stands. */
  #show(pull: PullRecord | null) {
    const samePull = pull !== null && this.pull?.id === pull.id;
    this.pull = pull;
    if (!pull) {
      this.#hydrateToken++;
      this.hydrating = false;
      this.#clearPullData();
      this.playhead = 0;
      this.setPlaying(false);
      return;
    }
    if (!samePull) this.#clearPullData();
    void this.hydratePull(pull, samePull);
  }

  #clearPullData() {
    this.videos = [];
    this.offsets = {};
    this.activePovKey = '';
    this.markers = [];
    this.positions = [];
    this.mechanicEvents = [];
    this.encounter = null;
  }

  /**
   * Everything that belongs to the pull; each answer fills its own view as it arrives. A new
   * pull starts paused at 0; a refresh of the pull on show keeps the playhead, the play state
   * and the POV on the stage.
   */
  hydratePull = async (pull: PullRecord, inPlace = false) => {
    const token = ++this.#hydrateToken;
    const fresh = () => token === this.#hydrateToken;
    const { api } = this.#env;
    const sid = pull.session_id;
    if (!inPlace) {
      this.playhead = 0;
      this.setPlaying(false);
    }
    this.hydrating = true;
    const fill = async <T>(read: () => Promise<T>, apply: (value: T) => void, empty: () => void) => {
      try {
        const value = await read();
        if (fresh()) apply(value);
      } catch {
        if (fresh()) empty();
      }
    };
    try {
      await Promise.all([
        fill(
          () => api.videos(sid),
          (all) => {
            markOpening('videos read');
            const local = this.#env.localMode();
            const own: PullVideos = local ? localVideosOfPull(this.#env.covering(pull, all, this.pulls)) : serviceVideosOfPull(pull, all);
            const kept = inPlace && own.videos.some((v) => v.id === this.activePovKey);
            this.videos = own.videos;
            this.offsets = own.offsets;
            if (!kept) this.activePovKey = initialActivePovKey(own.videos);
          },
          () => {
            this.videos = [];
            this.offsets = {};
            this.activePovKey = '';
          }
        ),
        fill(
          () => api.markers(sid, pull.id),
          (markers) => {
            markOpening(`markers read (${markers.length})`);
            this.markers = markers;
          },
          () => (this.markers = [])
        ),
        fill(
          () => api.positions(sid, pull.id),
          (samples) => (this.positions = samples),
          () => (this.positions = [])
        ),
        fill(
          () => api.mechanicEvents(sid, pull.id),
          (events) => (this.mechanicEvents = events),
          () => (this.mechanicEvents = [])
        ),
        pull.encounter_key
          ? fill(
              () => api.encounter(pull.encounter_key as string),
              (encounter) => (this.encounter = encounter),
              () => (this.encounter = null)
            )
          : Promise.resolve((this.encounter = null))
      ]);
    } catch (error) {
      console.warn('Failed to hydrate pull extras', error);
    } finally {
      if (fresh()) this.hydrating = false;
    }
  };

  selectPull = (pull: PullRecord) => {
    this.tab = 'video';
    this.#show(pull);
  };

  seekTo = (seconds: number) => {
    this.playhead = seconds;
    this.tab = 'video';
  };

  /** A changed copy of a pull (a tag, a linked parse): the pull on show takes it where it stands. */
  applyPullUpdate = (record: PullRecord) => {
    this.pulls = this.pulls.map((p) => (p.id === record.id ? record : p));
    if (this.pull?.id !== record.id) return;
    const encounterChanged = (this.pull.encounter_key ?? null) !== (record.encounter_key ?? null);
    this.pull = record;
    if (encounterChanged) void this.hydratePull(record, true);
  };

  dropPull = (id: string) => {
    const { pulls, current } = afterDrop(this.pulls, id, this.pull?.id ?? null);
    this.pulls = pulls;
    if (current !== undefined) this.#show(current);
  };

  focusComposer = () => {
    this.tab = 'video';
    this.commentFocusSignal += 1;
  };

  pickLog = async (importId: string, scope: LogScope) => {
    const pull = this.pull;
    const sid = this.requestedSessionId;
    if (!pull || !sid || this.logBusy) return;
    // Answers that come after the page has gone to another raid night are dropped.
    const here = this.#forSession(sid);
    this.logBusy = true;
    this.logError = null;
    try {
      if (scope === 'night' && this.detail) {
        const session = await this.#env.api.updateSession(sid, { primary_act_import_id: importId });
        if (here() && this.detail) this.detail = { ...this.detail, session };
      }
      const updated = await this.#env.api.updatePull(pull.session_id, pull.id, {
        primary_act_import_id: scope === 'night' ? null : importId
      });
      if (!here()) return;
      this.applyPullUpdate(updated);
      if (this.pull?.id === updated.id) void this.hydratePull(updated, true);
      await this.#loadImports(sid, here);
    } catch (error) {
      if (here()) this.logError = messageOr(error, LOG_SWITCH_FAILED);
    } finally {
      this.logBusy = false;
    }
  };

  dispose = () => {
    this.#disposed = true;
    this.#stopTimer();
    this.#loadToken++;
    this.#hydrateToken++;
  };
}
