const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function unitText(n: number, unit: string, future: boolean): string {
  const text = `${n} ${unit}${n === 1 ? '' : 's'}`;
  return future ? `In ${text}` : `${text} ago`;
}

/** "just now", "12m ago", "In 3 days", "14 months ago"; empty text for an invalid time. */
export function relativeTime(time: string | number | Date, now: number | Date = Date.now()): string {
  const at = time instanceof Date ? time.getTime() : new Date(time).getTime();
  if (Number.isNaN(at)) return '';
  const nowMs = now instanceof Date ? now.getTime() : now;
  const distance = Math.abs(nowMs - at);
  const future = at > nowMs;
  if (distance < 45_000) return 'just now';
  if (distance < HOUR) {
    const minutes = Math.floor(distance / MINUTE);
    return future ? `In ${minutes}m` : `${minutes}m ago`;
  }
  if (distance < DAY) return unitText(Math.floor(distance / HOUR), 'hour', future);
  if (distance < 7 * DAY) return unitText(Math.floor(distance / DAY), 'day', future);
  if (distance < 30 * DAY) return unitText(Math.floor(distance / (7 * DAY)), 'week', future);
  return unitText(Math.floor(distance / (30 * DAY)), 'month', future);
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The local calendar date of a moment as "YYYY-MM-DD". */
export function localDateText(at: Date | number): string {
  const d = at instanceof Date ? at : new Date(at);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** "1h 2m 3s", "2m 3s" or "3s". */
export function formatDuration(ms: number): string {
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}
