// One synchronous pass over a combat-log text: timed lines, the gap fights,
// encounters opened and closed by the line handlers, and the records they make.

import {
  AUTO_START_BLOCK_MS,
  BACKFILL_WINDOW_MS,
  ENGAGE_LOOKBACK_MS,
  IDLE_LIMIT_MS,
  MIN_FIGHT_MS,
  NO_FIGHTS_MESSAGE,
  NO_TIMESTAMPS_MESSAGE
} from './constants.js';
import { M, MarkerColumns, MetadataTable, recordsOf, S, SyncPointColumns, TextTable, type RecordTexts } from './columns.js';
import { lineHandlerBytes, lineHandlerIn } from './handlers.js';
import { formatLogTime, readLogTimeIn, TimeFieldReader } from './time.js';
import type {
  ActActor,
  ActConfidence,
  ActEndReason,
  ActFight,
  ActMarkerType,
  ActMetadataValue,
  ActParseResult,
  ActStartReason,
  ActZoneChange,
  ActParseOps,
  ActParseState,
  ActRefs,
  OpenEncounter
} from './types.js';

export type { ActParseOps, ActParseState, ActRefs, GapTracker, OpenEncounter } from './types.js';

export class ActLogParseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ActLogParseError';
  }
}

/**
 * A finished parse with its markers and sync points left in columns: `result` holds every
 * other part, and empty lists for those two.
 */
export interface ActParseColumns {
  result: ActParseResult;
  markers: MarkerColumns;
  syncPoints: SyncPointColumns;
}

/** The whole result, the columns' records made into objects. */
export function columnsResult(parsed: ActParseColumns): ActParseResult {
  return { ...parsed.result, markers: recordsOf(parsed.markers), sync_points: recordsOf(parsed.syncPoints) };
}

const BACKFILLED_SYNC_KINDS = new Set(['countdown', 'countdown_cancel', 'engage']);

// Leading hexadecimal digits of a trimmed id, after an optional "0x".
export function actorNumber(id: string): number | null {
  const s = id.trim();
  let i = s.length > 1 && s.charCodeAt(0) === 48 && (s.charCodeAt(1) | 32) === 120 ? 2 : 0;
  const first = i;
  let value = 0;
  for (; i < s.length; i++) {
    const c = s.charCodeAt(i);
    let d: number;
    if (c >= 48 && c <= 57) d = c - 48;
    else if ((c | 32) >= 97 && (c | 32) <= 102) d = (c | 32) - 87;
    else break;
    value = value * 16 + d;
  }
  return i === first ? null : value;
}

const isPlayerNumber = (n: number) => n >= 0x10000000 && n <= 0x3fffffff;
const isEnemyNumber = (n: number) => n >= 0x40000000 && n <= 0x4fffffff;

// Code-unit order, so a title reads the same whatever the machine's locale.
function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function topBossNames(counts: Map<string, number>): string[] {
  let first: string | null = null;
  let firstCount = 0;
  let second: string | null = null;
  let secondCount = 0;
  const before = (name: string, count: number, other: string | null, otherCount: number) =>
    other === null || count > otherCount || (count === otherCount && compareCodeUnits(name, other) < 0);
  for (const [name, count] of counts) {
    if (before(name, count, first, firstCount)) {
      second = first;
      secondCount = firstCount;
      first = name;
      firstCount = count;
    } else if (before(name, count, second, secondCount)) {
      second = name;
      secondCount = count;
    }
  }
  const names: string[] = [];
  if (first !== null) names.push(first);
  if (second !== null) names.push(second);
  return names;
}

export function encounterTitle(index: number, names: string[]): string {
  return names.length === 0 ? `Pull ${index}` : `Pull ${index} · ${names.join(' / ')}`;
}

export class ActLogParser implements ActParseOps {
  readonly state: ActParseState = {
    had_timestamp: false,
    last_engage_at: null,
    last_zone_change: null,
    block_auto_start_until: null,
    current_encounter: null,
    encounters: [],
    zone_changes: [],
    actors: new Map(),
    local_player_id: null,
    local_player_name: null,
    recent_enemy_casts: new Map(),
    gap_tracker: { fights: [], next_index: 1, current_start: null, current_end: null }
  };

  // Numeric twins of record times, and the records still without an
  // encounter, so the back-fill walks only those.
  private lastZoneChangeAt = 0;
  // The records' texts, each once, and the records in columns.
  private readonly texts = new TextTable();
  private readonly markers = new MarkerColumns(this.texts, new MetadataTable());
  private readonly syncPoints = new SyncPointColumns(this.texts);
  private readonly backFilledSyncKinds = [...BACKFILLED_SYNC_KINDS].map((kind) => this.texts.id(kind));
  private readonly countdownKind = this.texts.id('countdown');
  // Reused for each record's texts.
  private readonly refTexts: RecordTexts = { kind: 0, label: 0, confidence: 0, sourceId: 0, sourceName: 0, targetId: 0, targetName: 0 };
  private unattachedSyncs: number[] = [];
  private unattachedMarkers: number[] = [];
  private readonly encounterLengths: number[] = [];
  private typedPlayersOutsideRange = false;
  private typedEnemiesOutsideRange = false;
  private readonly times = new TimeFieldReader();
  // The texts the parse state holds, each once.
  private kept = new Map<string, string>();

  /**
   * Feeds every line of `text`; call `finish` afterwards. A line ends at a line
   * feed, with one carriage return before it dropped; empty lines are skipped.
   */
  parseText(text: string): void {
    const rest = this.parseLines(text, 0);
    if (rest < text.length) this.lineIn(text, rest, text.length);
  }

  /**
   * Feeds the lines of `text` from `from` on that end with a line feed, and returns
   * where the unfinished last line begins (the text's length when there is none).
   * `bytes`, when given, are the text's characters one byte each (the UTF-8 it was
   * decoded from, where every byte became one character): the lines whose time has
   * the usual form are read from them.
   */
  parseLines(text: string, from: number, bytes: Uint8Array | null = null): number {
    const n = text.length;
    let pos = from;
    // The first bar at or after pos once looked for (n: none), so lines without
    // bars do not send the search over the same text again.
    let bar = from - 1;
    while (pos < n) {
      const lf = text.indexOf('\n', pos);
      if (lf < 0) break;
      let end = lf;
      if (end > pos && text.charCodeAt(end - 1) === 13) end--;
      if (end > pos && (bytes === null || !this.lineFromBytes(text, bytes, pos, end))) {
        if (bar < pos) {
          bar = text.indexOf('|', pos);
          if (bar < 0) bar = n;
        }
        if (bar < end) {
          const p1 = bar;
          bar = text.indexOf('|', p1 + 1);
          if (bar < 0) bar = n;
          if (bar < end) this.timedLine(text, pos, p1, bar, end);
        }
      }
      pos = lf + 1;
    }
    return pos;
  }

  // The line text[start, end) read from its bytes when its time has the usual form;
  // false when it must be read from the text.
  private lineFromBytes(text: string, bytes: Uint8Array, start: number, end: number): boolean {
    let p1 = start;
    while (p1 < end && bytes[p1] !== 124) p1++;
    if (p1 === end) return false;
    const p2 = this.times.fieldEnd(bytes, p1 + 1, end);
    if (p2 < 0) return false;
    this.lineAt(this.times.time, text, start, p1, p2, end, bytes);
    return true;
  }

  /** One line without its line end. */
  handleLine(line: string): void {
    this.lineIn(line, 0, line.length);
  }

  private lineIn(text: string, start: number, end: number): void {
    const p1 = text.indexOf('|', start);
    if (p1 < 0 || p1 >= end) return;
    const p2 = text.indexOf('|', p1 + 1);
    if (p2 < 0 || p2 >= end) return;
    this.timedLine(text, start, p1, p2, end);
  }

  // The line text[start, end), whose first two bars are at p1 and p2.
  private timedLine(text: string, start: number, p1: number, p2: number, end: number): void {
    const t = readLogTimeIn(text, p1 + 1, p2);
    if (t !== null) this.lineAt(t, text, start, p1, p2, end, null);
  }

  // The line of time t; its type is read from `bytes` when given.
  private lineAt(t: number, text: string, start: number, p1: number, p2: number, end: number, bytes: Uint8Array | null): void {
    this.state.had_timestamp = true;
    this.gapStep(t);
    const open = this.state.current_encounter;
    if (open !== null && t - open.last_activity_at > IDLE_LIMIT_MS) {
      this.closeEncounter(open.last_activity_at, 'gap_timeout');
    }
    const handler = bytes === null ? lineHandlerIn(text, start, p1) : lineHandlerBytes(bytes, start, p1);
    if (handler !== undefined) handler(this, t, text.slice(start, end), p2 + 1 - start);
  }

  private gapStep(t: number): void {
    const gap = this.state.gap_tracker;
    if (gap.current_start === null || gap.current_end === null) {
      gap.current_start = t;
      gap.current_end = t;
    } else if (t - gap.current_end > IDLE_LIMIT_MS) {
      this.pushGapFight();
      gap.current_start = t;
      gap.current_end = t;
    } else {
      gap.current_end = t;
    }
  }

  private pushGapFight(): void {
    const gap = this.state.gap_tracker;
    const zone = this.state.last_zone_change;
    gap.fights.push({
      title: `Pull ${gap.next_index}`,
      started_at: gap.current_start === null ? null : formatLogTime(gap.current_start),
      ended_at: gap.current_end === null ? null : formatLogTime(gap.current_end),
      zone_id: zone?.zone_id ?? null,
      zone_name: zone?.zone_name ?? null
    });
    gap.next_index += 1;
  }

  // --- operations the handlers use ---

  keep<T extends string | null>(text: T): T {
    if (text === null) return text;
    let own = this.kept.get(text);
    if (own === undefined) {
      // A joined string is made anew when cut: the copy holds nothing of the line.
      own = (text + ' ').slice(0, -1);
      this.kept.set(own, own);
    }
    return own as T;
  }

  // A player by its type or its number; the actors are looked up only once one
  // outside the number range has the type, as few logs have.
  isPlayer(id: string | null): boolean {
    if (id === null || id === '') return false;
    const n = actorNumber(id);
    if (n !== null && isPlayerNumber(n)) return true;
    return this.typedPlayersOutsideRange && this.state.actors.get(id)?.actor_type === 1;
  }

  isEnemy(id: string | null): boolean {
    if (id === null || id === '') return false;
    const n = actorNumber(id);
    if (n !== null && isEnemyNumber(n)) return true;
    return this.typedEnemiesOutsideRange && this.state.actors.get(id)?.actor_type === 2;
  }

  setActorType(actor: ActActor, type: number | null): void {
    actor.actor_type = type;
    const n = actorNumber(actor.id);
    if (type === 1 && (n === null || !isPlayerNumber(n))) this.typedPlayersOutsideRange = true;
    if (type === 2 && (n === null || !isEnemyNumber(n))) this.typedEnemiesOutsideRange = true;
  }

  actor(id: string): ActActor {
    let record = this.state.actors.get(id);
    if (record === undefined) {
      const own = this.keep(id);
      record = { id: own, name: null, world_id: null, job_id: null, level: null, actor_type: null };
      this.state.actors.set(own, record);
    }
    return record;
  }

  /** The encounter a new record belongs to: the one given (null for none), else the open one. */
  private encounterIndexFor(encounterIndex: number | null | undefined): number | null {
    return encounterIndex !== undefined ? encounterIndex : (this.state.current_encounter?.index ?? null);
  }

  // The numbers of a record's texts, in the one object kept for it.
  private textsOf(kind: string, label: string, confidence: ActConfidence, refs: ActRefs): RecordTexts {
    const t = this.texts;
    const out = this.refTexts;
    out.kind = t.id(kind);
    out.label = t.id(label);
    out.confidence = t.id(confidence);
    out.sourceId = t.id(refs.source_id ?? null);
    out.sourceName = t.id(refs.source_name ?? null);
    out.targetId = t.id(refs.target_id ?? null);
    out.targetName = t.id(refs.target_name ?? null);
    return out;
  }

  addSyncPoint(
    t: number,
    kind: string,
    label: string,
    confidence: ActConfidence,
    refs: ActRefs = {},
    encounterIndex?: number | null
  ): void {
    const index = this.encounterIndexFor(encounterIndex);
    const texts = this.textsOf(kind, label, confidence, refs);
    const i = this.syncPoints.push(t, index, texts, this.texts.id(refs.ability_id ?? null), this.texts.id(refs.ability_name ?? null));
    if (index === null) this.unattachedSyncs.push(i);
  }

  addMarker(
    t: number,
    markerType: ActMarkerType,
    kind: string,
    label: string,
    confidence: ActConfidence,
    refs: ActRefs = {},
    metadata: Record<string, ActMetadataValue> = {},
    encounterIndex?: number | null
  ): void {
    const index = this.encounterIndexFor(encounterIndex);
    const texts = this.textsOf(kind, label, confidence, refs);
    const kept = this.markers.metadata.id(metadata, (text) => this.keep(text));
    const i = this.markers.push(t, index, this.texts.id(markerType), texts, kept);
    if (index === null) this.unattachedMarkers.push(i);
  }

  /** The open encounter, now active at t, or a new one; null when the auto-start block refuses. */
  openOrContinue(t: number, reason: ActStartReason): OpenEncounter | null {
    const s = this.state;
    const open = s.current_encounter;
    if (open !== null) {
      open.last_activity_at = t;
      return open;
    }
    if (s.block_auto_start_until !== null && t < s.block_auto_start_until && reason !== 'in_act_combat') {
      return null;
    }
    let start = t;
    if (s.last_engage_at !== null) {
      const sinceEngage = t - s.last_engage_at;
      if (sinceEngage >= 0 && sinceEngage <= ENGAGE_LOOKBACK_MS) start = s.last_engage_at;
    }
    const encounter: OpenEncounter = {
      index: s.encounters.length + 1,
      started_at: start,
      start_reason: reason,
      zone_id: s.last_zone_change?.zone_id ?? null,
      zone_name: s.last_zone_change?.zone_name ?? null,
      last_activity_at: t,
      boss_names: new Map(),
      head_marker_count: 0
    };
    s.current_encounter = encounter;
    this.backFill(encounter.index, start);
    this.addMarker(start, 'pull', 'combat_start', `Pull ${encounter.index}`, 'high', {}, { reason }, encounter.index);
    return encounter;
  }

  private backFill(index: number, start: number): void {
    const windowStart = start - BACKFILL_WINDOW_MS;
    const points = this.syncPoints;
    this.unattachedSyncs = this.attachRecent(this.unattachedSyncs, points, windowStart, (i) => {
      if (!this.backFilledSyncKinds.includes(points.get(i, S.kind))) return false;
      points.setEncounterIndex(i, index);
      return true;
    });
    const markers = this.markers;
    this.unattachedMarkers = this.attachRecent(this.unattachedMarkers, markers, windowStart, (i) => {
      if (markers.get(i, M.kind) !== this.countdownKind) return false;
      markers.setEncounterIndex(i, index);
      return true;
    });
  }

  // Walks unattached records from the newest back to the first one older
  // than the window; those that `attach` takes leave the list.
  private attachRecent(
    unattached: number[],
    records: { time(i: number): number },
    windowStart: number,
    attach: (recordIndex: number) => boolean
  ): number[] {
    let j = unattached.length - 1;
    while (j >= 0 && records.time(unattached[j]) >= windowStart) j--;
    let kept = j + 1;
    for (let k = j + 1; k < unattached.length; k++) {
      if (!attach(unattached[k])) unattached[kept++] = unattached[k];
    }
    unattached.length = kept;
    return unattached;
  }

  closeEncounter(t: number, reason: ActEndReason): void {
    const s = this.state;
    const open = s.current_encounter;
    if (open === null) return;
    const end = t >= open.started_at ? t : open.last_activity_at;
    const names = topBossNames(open.boss_names);
    s.encounters.push({
      encounter_index: open.index,
      title: encounterTitle(open.index, names),
      started_at: formatLogTime(open.started_at),
      ended_at: formatLogTime(end),
      start_reason: open.start_reason,
      end_reason: reason,
      zone_id: open.zone_id,
      zone_name: open.zone_name,
      boss_names: names
    });
    this.encounterLengths.push(end - open.started_at);
    s.current_encounter = null;
    if (reason === 'wipe' || reason === 'clear') s.block_auto_start_until = end + AUTO_START_BLOCK_MS;
  }

  /** Title of the open encounter with the names counted so far. */
  openTitle(encounter: OpenEncounter): string {
    return encounterTitle(encounter.index, topBossNames(encounter.boss_names));
  }

  countBossName(id: string | null, name: string | null): void {
    const open = this.state.current_encounter;
    if (open === null || id === null || name === null || !this.isEnemy(id)) return;
    const trimmed = this.keep(name.trim());
    if (trimmed === '') return;
    open.boss_names.set(trimmed, (open.boss_names.get(trimmed) ?? 0) + 1);
  }

  setZoneChange(t: number, record: ActZoneChange): void {
    record.zone_id = this.keep(record.zone_id);
    record.zone_name = this.keep(record.zone_name);
    record.region_name = this.keep(record.region_name);
    record.map_name = this.keep(record.map_name);
    record.place_name = this.keep(record.place_name);
    this.state.zone_changes.push(record);
    this.state.last_zone_change = record;
    this.lastZoneChangeAt = t;
  }

  /** The last zone change when it lies within `withinMs` of t. */
  zoneChangeNear(t: number, withinMs: number): ActZoneChange | null {
    const zone = this.state.last_zone_change;
    return zone !== null && Math.abs(t - this.lastZoneChangeAt) <= withinMs ? zone : null;
  }

  /** Ends the parse; the markers and sync points as objects. Throws as `parseActLog` does. */
  finish(): ActParseResult {
    return columnsResult(this.finishColumns());
  }

  /** Ends the parse, leaving the markers and sync points in their columns. Throws as `parseActLog` does. */
  finishColumns(): ActParseColumns {
    const s = this.state;
    const open = s.current_encounter;
    if (open !== null) this.closeEncounter(open.last_activity_at, 'log_end');
    const gap = s.gap_tracker;
    if (gap.current_start !== null && gap.current_end !== null) {
      this.pushGapFight();
      gap.current_start = null;
      gap.current_end = null;
    }
    this.kept = new Map();
    if (!s.had_timestamp) throw new ActLogParseError(NO_TIMESTAMPS_MESSAGE);
    const fights: ActFight[] =
      s.encounters.length > 0
        ? s.encounters
            .filter(
              (e, i) =>
                e.boss_names.length > 0 || e.end_reason === 'wipe' || e.end_reason === 'clear' || this.encounterLengths[i] >= MIN_FIGHT_MS
            )
            .map((e) => ({
              title: e.title,
              started_at: e.started_at,
              ended_at: e.ended_at,
              zone_id: e.zone_id,
              zone_name: e.zone_name
            }))
        : gap.fights;
    const result: ActParseResult = {
      fights,
      encounters: s.encounters,
      markers: [],
      sync_points: [],
      zone_changes: s.zone_changes,
      local_player: this.localPlayer()
    };
    return { result, markers: this.markers, syncPoints: this.syncPoints };
  }

  private localPlayer(): ActActor | null {
    const id = this.state.local_player_id;
    if (id === null) return null;
    const a = this.actor(id);
    return {
      id: a.id,
      name: a.name,
      world_id: a.world_id,
      job_id: a.job_id,
      level: a.level,
      actor_type: a.actor_type
    };
  }
}

/**
 * Parses the whole text of a combat-log file. Throws `ActLogParseError` with
 * NO_TIMESTAMPS_MESSAGE when no line carries a readable time.
 */
export function parseActLog(text: string): ActParseResult {
  const parser = new ActLogParser();
  parser.parseText(text);
  return parser.finish();
}

/** Like `parseActLog`, but a log without fights fails too (the import needs at least one). */
export function parseActLogWithFights(text: string): ActParseResult {
  const result = parseActLog(text);
  if (result.fights.length === 0) throw new ActLogParseError(NO_FIGHTS_MESSAGE);
  return result;
}
