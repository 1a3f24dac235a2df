// Pure rules of the group dashboard: join codes and their links, the mint form, the roster,
// invites, the progression cells and the fight library.
import type { EncounterRecord, GroupInvite, GroupMember, JoinCode, ProgressRow } from '../../api/types';

// ---- Join codes -----------------------------------------------------------------------------

/** Letters and digits only; eight of them read as XXXX-XXXX, anything else as stripped. */
export function formatJoinCode(code: string): string {
  const stripped = code.replace(/[^A-Za-z0-9]/g, '');
  return stripped.length === 8 ? `${stripped.slice(0, 4)}-${stripped.slice(4)}` : stripped;
}

/** The full join link, which is what every copy puts on the clipboard. */
export function joinLink(origin: string, code: string): string {
  return `${origin.replace(/\/+$/, '')}/invite/${encodeURIComponent(formatJoinCode(code))}`;
}

/** The link as shown: without its "http://" or "https://". */
export function displayLink(link: string): string {
  return link.replace(/^https?:\/\//, '');
}

export type CodeState = 'live' | 'expired' | 'used-up';

/** Whether a code that is not revoked still lets anyone in at this moment. */
export function codeState(code: JoinCode, now: number = Date.now()): CodeState {
  if (code.expires_at) {
    const ends = Date.parse(code.expires_at);
    if (Number.isFinite(ends) && ends <= now) return 'expired';
  }
  if (code.max_uses !== null && code.max_uses !== undefined && code.uses >= code.max_uses) return 'used-up';
  return 'live';
}

/** The first code that is not revoked: the one the service holds as current. */
export function currentJoinCode(codes: JoinCode[]): JoinCode | null {
  return codes.find((c) => !c.revoked_at) ?? null;
}

/** The current code when it still admits people; an expired or used-up code is no live link. */
export function liveJoinCode(codes: JoinCode[], now: number = Date.now()): JoinCode | null {
  const current = currentJoinCode(codes);
  return current && codeState(current, now) === 'live' ? current : null;
}

/** After a mint: the new code first, and every earlier code that was not revoked now is. */
export function afterMint(codes: JoinCode[], minted: JoinCode, nowIso: string): JoinCode[] {
  return [minted, ...codes.filter((c) => c.id !== minted.id).map((c) => (c.revoked_at ? c : { ...c, revoked_at: nowIso }))];
}

// ---- Mint form ------------------------------------------------------------------------------

export interface MintBody {
  expires_in_days?: number;
  max_uses?: number;
}

interface FieldRule {
  whole: string;
  low: string;
  high: string;
  max: number;
}

const DAYS: FieldRule = { whole: 'Whole days only', low: 'At least 1 day', high: 'At most 365 days', max: 365 };
const USES: FieldRule = { whole: 'Whole uses only', low: 'At least 1 use', high: 'At most 500 uses', max: 500 };

export type FieldReading = { value: number | null; error: null } | { value: null; error: string };

function readField(text: string, rule: FieldRule): FieldReading {
  const trimmed = text.trim();
  if (!trimmed) return { value: null, error: null };
  const n = Number(trimmed);
  if (!Number.isInteger(n)) return { value: null, error: rule.whole };
  if (n < 1) return { value: null, error: rule.low };
  if (n > rule.max) return { value: null, error: rule.high };
  return { value: n, error: null };
}

export const readExpiryDays = (text: string) => readField(text, DAYS);
export const readUseCap = (text: string) => readField(text, USES);

/** The mint body of the form, or null while a field is in error. Blank fields are left out. */
export function mintBody(expiresText: string, capText: string): MintBody | null {
  const days = readExpiryDays(expiresText);
  const cap = readUseCap(capText);
  if (days.error || cap.error) return null;
  const body: MintBody = {};
  if (days.value !== null) body.expires_in_days = days.value;
  if (cap.value !== null) body.max_uses = cap.value;
  return body;
}

// ---- Roster ---------------------------------------------------------------------------------

export function displayName(member: Pick<GroupMember, 'character_name' | 'username'>): string {
  return member.character_name ? member.character_name : member.username;
}

export function firstLetter(name: string): string {
  return (Array.from(name)[0] ?? '?').toUpperCase();
}

const ROLE_RANK: Record<string, number> = { owner: 0, manager: 1, member: 2 };
const rank = (role: string) => ROLE_RANK[role] ?? 3;

/** Owner, managers, members, then any other role; by display name within a role. */
export function rosterOrder(members: GroupMember[]): GroupMember[] {
  return [...members].sort((a, b) => rank(a.role) - rank(b.role) || displayName(a).localeCompare(displayName(b)));
}

export const isManager = (role: string) => role === 'owner' || role === 'manager';

const counted = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

/** "3 members · 1 manager"; the owner counts as a manager. */
export function rosterCounts(members: GroupMember[]): string {
  return `${counted(members.length, 'member')} · ${counted(members.filter((m) => isManager(m.role)).length, 'manager')}`;
}

// ---- Invites --------------------------------------------------------------------------------

export const isBound = (invite: GroupInvite) => Boolean(invite.invitee_user_id);

export function inviteeText(invite: GroupInvite): string {
  if (isBound(invite)) return invite.invitee_username || invite.invitee_email || 'unknown account';
  return invite.invitee_email || invite.invitee_username || 'unknown address';
}

/** "XIV" for ffxiv, "CS2" for cs2, else the first four characters of the key in upper case. */
export function gameBadge(gameKey: string): string {
  if (gameKey === 'ffxiv') return 'XIV';
  if (gameKey === 'cs2') return 'CS2';
  return gameKey.slice(0, 4).toUpperCase();
}

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

/** "Member since March", or empty text when the time does not read. */
export function memberSince(joinedAt: string | null | undefined): string {
  const at = Date.parse(joinedAt ?? '');
  return Number.isFinite(at) ? `Member since ${MONTHS[new Date(at).getMonth()]}` : '';
}

/** "account 1a2b3c4d": the first eight characters of the id without its hyphens. */
export function accountTag(id: string): string {
  return `account ${id.replace(/-/g, '').slice(0, 8)}`;
}

/** An avatar address fit for an <img>: https only; anything else gets the plain avatar. */
export function safeAvatarUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'https:' ? parsed.href : null;
  } catch {
    return null;
  }
}

// ---- Progression ----------------------------------------------------------------------------

export interface Tier {
  key: string;
  label: string;
  order: number;
}

/** One tier per distinct tier key, from its first encounter, by sort order (stable). */
export function tiersOf(encounters: EncounterRecord[]): Tier[] {
  const seen = new Map<string, Tier>();
  for (const e of encounters) {
    if (!seen.has(e.tier_key)) seen.set(e.tier_key, { key: e.tier_key, label: e.tier_display_name, order: e.tier_sort_order });
  }
  return [...seen.values()].sort((a, b) => a.order - b.order);
}

export function shownTier(picked: string | null, activeTierKey: string | null | undefined): string | null {
  return picked || activeTierKey || null;
}

export function tierEncounters(encounters: EncounterRecord[], tier: string | null): EncounterRecord[] {
  return tier ? encounters.filter((e) => e.tier_key === tier) : encounters;
}

export type CellStatus = 'clear' | 'progress' | 'locked';

export interface ProgressCell {
  key: string;
  short: string;
  percent: number;
  status: CellStatus;
}

export function cellReading(row: ProgressRow | undefined): { percent: number; status: CellStatus } {
  if (!row) return { percent: 0, status: 'locked' };
  if (row.total_clears > 0) return { percent: 100, status: 'clear' };
  const hp = row.best_boss_hp_pct;
  const percent = hp === null || hp === undefined ? 0 : Math.min(100, Math.max(0, Math.round(100 - hp)));
  return { percent, status: 'progress' };
}

/** The cells of the card: the tier's encounters, else the tier's progress rows. */
export function progressCells(rows: ProgressRow[], encounters: EncounterRecord[], tier: string | null): ProgressCell[] {
  const narrowed = tier ? rows.filter((r) => r.tier_key === tier) : rows;
  const byKey = new Map(narrowed.map((r) => [r.encounter_key, r]));
  if (encounters.length) {
    return encounters
      .filter((e) => !tier || e.tier_key === tier)
      .map((e) => ({ key: e.key, short: e.short_name, ...cellReading(byKey.get(e.key)) }));
  }
  return narrowed.map((r) => ({ key: r.encounter_key, short: r.encounter_short_name, ...cellReading(r) }));
}

export function progressTitle(rows: ProgressRow[], tier: string | null): string {
  return rows.find((r) => r.tier_key === tier)?.tier_display_name || rows[0]?.tier_display_name || 'Tier';
}

/** "14 pulls saved · 2 clears", "3 pulls saved", or "No pulls saved" without a row. */
export function libraryMeta(row: ProgressRow | undefined): string {
  if (!row) return 'No pulls saved';
  const clears = row.total_clears > 0 ? ` · ${row.total_clears} clear${row.total_clears === 1 ? '' : 's'}` : '';
  return `${row.total_pulls} pulls saved${clears}`;
}
