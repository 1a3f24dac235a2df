// Which pull is on show, which videos belong to it, and the small rules of the pull views.
import type { GroupView, PullRecord, VideoRecord } from '../api/types';
import type { CompleteVocabulary } from '../text/vocabulary';

/** The pull to show after a load: the wanted one, else the one on show before, else the last. */
export function chooseCurrentPull(
  pulls: PullRecord[],
  wantedId: string | null | undefined,
  currentId: string | null | undefined,
  preferCurrent: boolean
): PullRecord | null {
  const wanted = wantedId ? pulls.find((p) => p.id === wantedId) : undefined;
  if (wanted) return wanted;
  const kept = preferCurrent && currentId ? pulls.find((p) => p.id === currentId) : undefined;
  return kept ?? pulls[pulls.length - 1] ?? null;
}

/** The pull to show once one has been deleted: the last of the rest when the deleted one was on show. */
export function afterDrop(
  pulls: PullRecord[],
  droppedId: string,
  currentId: string | null
): { pulls: PullRecord[]; current: PullRecord | null | undefined } {
  const rest = pulls.filter((p) => p.id !== droppedId);
  return { pulls: rest, current: currentId === droppedId ? (rest[rest.length - 1] ?? null) : undefined };
}

export interface PullVideos {
  videos: VideoRecord[];
  offsets: Record<string, number>;
}

/** Service mode: the pull's own videos and the session-wide ones, offsets as recorded. */
export function serviceVideosOfPull(pull: Pick<PullRecord, 'id'>, videos: VideoRecord[]): PullVideos {
  const own = videos.filter((v) => v.fight_id === pull.id || v.fight_id === null || v.fight_id === undefined);
  return { videos: own, offsets: Object.fromEntries(own.map((v) => [v.id, v.sync_offset_ms ?? 0])) };
}

/** Local mode: the videos whose capture covers the pull's start; a capture that began earlier has a negative offset. */
export function localVideosOfPull(covering: { video: VideoRecord; offsetMs: number }[]): PullVideos {
  return {
    videos: covering.map((c) => c.video),
    offsets: Object.fromEntries(covering.map((c) => [c.video.id, c.offsetMs === 0 ? 0 : -c.offsetMs]))
  };
}

/** The POV shown first: the first ready video, else the first video, else none. */
export function initialActivePovKey(videos: VideoRecord[]): string {
  return (videos.find((v) => v.state === 'ready') ?? videos[0])?.id ?? '';
}

export function uploadBlockedReason(pulls: PullRecord[], vocab: CompleteVocabulary): string | null {
  return pulls.length ? null : `Import an ACT log first so POVs can align to ${vocab.segment_plural}.`;
}

/** Managing rights come from the group's entitlements; the role only counts where those are missing. */
export function canManageSessions(group: Pick<GroupView, 'role' | 'entitlements'> | null | undefined): boolean {
  if (!group) return false;
  const granted = group.entitlements?.can_manage_sessions;
  if (typeof granted === 'boolean') return granted;
  return group.role === 'owner' || group.role === 'manager';
}

/** "#3 · wipe · Cleanse missed" */
export function pullOptionLabel(pull: Pick<PullRecord, 'sort_order' | 'status' | 'note'>): string {
  let label = `#${pull.sort_order + 1}`;
  if (pull.status) label += ` · ${pull.status}`;
  if (pull.note) label += ` · ${pull.note}`;
  return label;
}

export interface StatusOption {
  id: string;
  label: string;
  tone: string;
}

const KNOWN_STATUSES: Record<string, [string, string]> = {
  clear: ['Clear', 'var(--lp-success)'],
  wipe: ['Wipe', 'var(--lp-mark-wipe)'],
  reset: ['Reset', 'var(--lp-ink-soft)'],
  mid_pull_restart: ['Mid-pull restart', 'var(--lp-accent)'],
  win: ['Win', 'var(--lp-success)'],
  loss: ['Loss', 'var(--lp-mark-wipe)']
};
const DEFAULT_STATUSES = ['clear', 'wipe', 'reset', 'mid_pull_restart'];

const titleWords = (status: string) =>
  status
    .replace(/[_-]/g, ' ')
    .split(' ')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');

export function statusOptions(statuses: string[] | null | undefined): StatusOption[] {
  const ids = statuses?.length ? statuses : DEFAULT_STATUSES;
  return ids.map((id) => {
    const known = KNOWN_STATUSES[id];
    return { id, label: known?.[0] ?? titleWords(id), tone: known?.[1] ?? 'var(--lp-ink-soft)' };
  });
}

/** The tag's request body. A blank note on a pull that had one sends "" so the stored note is cleared. */
export function tagBody(status: string, note: string, storedNote: string | null | undefined): { status: string; note?: string } {
  if (note.trim()) return { status, note };
  return storedNote ? { status, note: '' } : { status };
}

export function pullProgress(pull: Pick<PullRecord, 'status' | 'boss_hp_remaining_pct'>): number {
  if (pull.status === 'clear') return 100;
  if (pull.boss_hp_remaining_pct === null || pull.boss_hp_remaining_pct === undefined) return 0;
  return Math.min(100, Math.max(0, 100 - pull.boss_hp_remaining_pct));
}

/** Opacity of the row at a position of the history (newest first): the oldest rows fade when there are many. */
export function historyRowOpacity(position: number, count: number): number {
  if (count <= 8) return 1;
  if (position >= count - 2) return 0.55;
  if (position >= count - 5) return 0.75;
  return 1;
}

/** The two pulls the compare dialog opens with; a pick made before is kept. */
export function compareDefaults(pulls: Pick<PullRecord, 'id'>[], activeId: string | null, left: string, right: string): [string, string] {
  const nextLeft = left || activeId || pulls[0]?.id || '';
  const nextRight = right || pulls.find((p) => p.id !== nextLeft)?.id || pulls[0]?.id || '';
  return [nextLeft, nextRight];
}

export function statusChipClass(status: string | null | undefined): string {
  if (status === 'clear') return 'is-ok';
  if (status === 'wipe') return 'is-err';
  if (status === 'reset' || status === 'mid_pull_restart') return 'is-warn';
  return '';
}
