// The local document: every collection local mode keeps, the default first document, and the
// id and time rules of its records.
import type { GameDefinition, ServiceUser } from '../api/types';
import { localDateText } from '../text/time';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
/** A stored record: a service record's fields plus local mode's own, all JSON. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- its fields are read by name, as each route knows them
export type Row = Record<string, any>;

export interface LocalDb {
  version: 1;
  user: ServiceUser & Row;
  games: (GameDefinition & Row)[];
  encounters: Row[];
  groups: Row[];
  members: Record<string, Row[]>;
  invites: Record<string, Row[]>;
  sessions: Row[];
  pulls: Row[];
  markers: Row[];
  syncPoints: Row[];
  comments: Row[];
  videos: Row[];
  actImports: Row[];
  positions: Row[];
  mechanicEvents: Row[];
}

export const LOCAL_USER_ID = 'local-user';
export const LOCAL_USER_NAME = 'Local Raider';
export const LOCAL_USER_EMAIL = 'local-raider@localhost.invalid';
export const DEFAULT_GROUP_ID = 'local-static';

export const LIST_KEYS = [
  'sessions',
  'pulls',
  'markers',
  'syncPoints',
  'comments',
  'videos',
  'actImports',
  'positions',
  'mechanicEvents'
] as const;

/** Current time as UTC ISO text with milliseconds. */
export const nowIso = (clock: () => number = Date.now) => new Date(clock()).toISOString();

/** Milliseconds since the epoch of a time text; missing, empty or unreadable is 0. */
export function toMs(value: unknown): number {
  if (typeof value !== 'string' || value === '') return 0;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : 0;
}

export type IdKind = 'group' | 'session' | 'pull' | 'comment' | 'invite' | 'act' | 'hash' | 'marker' | 'sync' | 'pos' | 'mech' | 'video';

/** "kind-" and a unique part: a random UUID, or time and randomness in base 36 without one. */
export function newId(kind: IdKind, crypto: { randomUUID?: () => string } | undefined = globalThis.crypto): string {
  if (typeof crypto?.randomUUID === 'function') return `${kind}-${crypto.randomUUID()}`;
  return `${kind}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export const FFXIV_GAME: GameDefinition & Row = {
  key: 'ffxiv',
  display_name: 'Final Fantasy XIV',
  group_label: 'Static',
  vocabulary: {
    group: 'static',
    group_plural: 'statics',
    session: 'raid night',
    session_plural: 'raid nights',
    segment: 'pull',
    segment_plural: 'pulls',
    roster_unit: 'job',
    content_noun: 'encounter'
  },
  capabilities: {
    has_content_catalog: true,
    has_arena: true,
    has_positions: true,
    has_parse_integration: true,
    parse_provider: 'fflogs',
    has_phases: true,
    event_sources: ['logfile', 'websocket'],
    marker_types: ['death', 'ability', 'phase', 'pull', 'wipe', 'clear', 'custom'],
    segment_statuses: ['clear', 'wipe', 'reset', 'mid_pull_restart']
  },
  default_process_hint: 'ffxiv_dx11.exe'
};

type Phase = [key: string, name: string, endsAtHpPct: number];
type CatalogueRow = [
  key: string,
  display: string,
  short: string,
  tier: string,
  tierName: string,
  tierSort: number,
  sort: number,
  content: string,
  enrage: number | null,
  phases: Phase[]
];

const threePhases = (last = 'P3', p1 = 70, p2 = 35): Phase[] => [
  ['p1', 'P1', p1],
  ['p2', 'P2', p2],
  ['p3', last, 0]
];
const S1: [string, string, number] = ['aac_savage_s1', 'Arcadion Savage', 100];
const S2: [string, string, number] = ['aac_savage_s2', 'Arcadion Cruiserweight', 110];

const CATALOGUE: CatalogueRow[] = [
  ['m5s', 'Dancing Green', 'M5S', ...S1, 1, 'savage', 600, threePhases()],
  ['m6s', 'Sugar Riot', 'M6S', ...S1, 2, 'savage', 660, threePhases('P3', 65, 30)],
  ['m7s', 'Brute Bomber', 'M7S', ...S1, 3, 'savage', 720, threePhases('P3 Adds')],
  ['m8s', 'Howling Blade', 'M8S', ...S1, 4, 'savage', 780, threePhases('P3', 65, 30)],
  ['m9s', 'M9S', 'M9S', ...S2, 1, 'savage', null, []],
  ['m10s', 'M10S', 'M10S', ...S2, 2, 'savage', null, []],
  ['m11s', 'M11S', 'M11S', ...S2, 3, 'savage', null, []],
  ['m12s', 'M12S', 'M12S', ...S2, 4, 'savage', null, []],
  [
    'fru',
    'Futures Rewritten',
    'FRU',
    'ultimate',
    'Ultimate',
    50,
    1,
    'ultimate',
    1080,
    [
      ['p1', 'P1 Fatebreaker', 0],
      ['p2', 'P2 Usurper', 0],
      ['p3', 'P3 Adds', 0],
      ['p4', 'P4 Crystallize Time', 0],
      ['p5', 'P5 Pandora', 0]
    ]
  ]
];

function encounterRecords(at: string): Row[] {
  return CATALOGUE.map(
    ([
      key,
      display_name,
      short_name,
      tier_key,
      tier_display_name,
      tier_sort_order,
      encounter_sort_order,
      content_type,
      enrage_seconds,
      phases
    ]) => ({
      game_key: 'ffxiv',
      created_at: at,
      updated_at: at,
      key,
      display_name,
      short_name,
      tier_key,
      tier_display_name,
      tier_sort_order,
      encounter_sort_order,
      content_type,
      enrage_seconds,
      phase_definitions: phases.map(([k, name, ends_at_hp_pct]) => ({ key: k, name, ends_at_hp_pct }))
    })
  );
}

/** Ascending tier, then encounter order: the order of every answer that lists encounters. */
export function catalogueOrder(encounters: Row[]): Row[] {
  return [...encounters].sort(
    (a, b) => (a.tier_sort_order ?? 0) - (b.tier_sort_order ?? 0) || (a.encounter_sort_order ?? 0) - (b.encounter_sort_order ?? 0)
  );
}

export const FULL_ENTITLEMENTS = { can_manage_members: true, can_manage_sessions: true, can_transfer_ownership: true };

/** YYYYMMDD of the local calendar date of a moment. */
export const localDateDigits = (ms: number): string => localDateText(ms).replaceAll('-', '');

/** The member row of the local user in a group it owns. */
export const ownerMember = (user: { username: string; email: string }, at: string): Row => ({
  user_id: LOCAL_USER_ID,
  character_name: user.username,
  username: user.username,
  email: user.email,
  role: 'owner',
  joined_at: at
});

export function defaultDb(moment: number = Date.now()): LocalDb {
  const at = new Date(moment).toISOString();
  const game = structuredClone(FFXIV_GAME);
  const user = { id: LOCAL_USER_ID, email: LOCAL_USER_EMAIL, username: LOCAL_USER_NAME, avatar_url: null, created_at: at };
  return {
    version: 1,
    user,
    games: [structuredClone(FFXIV_GAME)],
    encounters: encounterRecords(at),
    groups: [
      {
        id: DEFAULT_GROUP_ID,
        owner_id: LOCAL_USER_ID,
        game_key: 'ffxiv',
        name: 'Local Static',
        description: 'Offline raid archive on this desktop.',
        auto_delete_after_days: null,
        active_encounter_key: 'm5s',
        active_tier_key: 'aac_savage_s1',
        role: 'owner',
        member_count: 1,
        game,
        entitlements: { ...FULL_ENTITLEMENTS },
        created_at: at,
        updated_at: at
      }
    ],
    members: { [DEFAULT_GROUP_ID]: [ownerMember(user, at)] },
    invites: { [DEFAULT_GROUP_ID]: [] },
    sessions: [
      sessionRecord({
        id: `local-session-${localDateDigits(moment)}`,
        group_id: DEFAULT_GROUP_ID,
        title: 'Today Raid Night',
        game_key: 'ffxiv',
        description: 'Local no-server session.',
        scheduled_for: at,
        at
      })
    ],
    pulls: [],
    markers: [],
    syncPoints: [],
    comments: [],
    videos: [],
    actImports: [],
    positions: [],
    mechanicEvents: []
  };
}

/** A session record with the fixed defaults every new session gets. */
export function sessionRecord(fields: {
  id: string;
  group_id: string;
  title: string;
  game_key: string;
  description: string | null;
  scheduled_for: unknown;
  at: string;
}): Row {
  return {
    id: fields.id,
    group_id: fields.group_id,
    owner_id: LOCAL_USER_ID,
    title: fields.title,
    game_key: fields.game_key,
    description: fields.description,
    is_public: false,
    share_token: null,
    sync_state: 'pending',
    scheduled_for: fields.scheduled_for,
    started_at: null,
    started_at_source: 'derived',
    ended_at: null,
    ended_at_source: 'derived',
    primary_act_import_id: null,
    created_at: fields.at,
    updated_at: fields.at
  };
}

export type ParsedDb = { db: LocalDb } | { unreadable: 'missing' | 'json' | 'version' };

/** Reads a stored text as a document, repairing what an older build left out. */
export function parseDb(text: string | null): ParsedDb {
  if (text === null || text === '') return { unreadable: 'missing' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { unreadable: 'json' };
  }
  if (!parsed || typeof parsed !== 'object' || (parsed as { version?: unknown }).version !== 1) {
    return { unreadable: 'version' };
  }
  return { db: repairDb(parsed as LocalDb) };
}

export function repairDb(db: LocalDb): LocalDb {
  if (!db.members || typeof db.members !== 'object') db.members = {};
  if (!db.invites || typeof db.invites !== 'object') db.invites = {};
  for (const key of LIST_KEYS) if (!Array.isArray(db[key])) db[key] = [];
  for (const item of db.actImports) {
    if (item.completed_at == null) item.completed_at = item.encounter_count > 0 ? item.created_at : null;
  }
  // A re-import of an earlier version removed pulls and left their videos pointing at them.
  const pulls = new Set(db.pulls.map((p) => p.id));
  for (const video of db.videos) if (video.fight_id != null && !pulls.has(video.fight_id)) video.fight_id = null;
  return db;
}
