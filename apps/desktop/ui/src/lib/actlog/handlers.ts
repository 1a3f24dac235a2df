// Handlers of the network-log line types the parser understands. Each gets
// the line's time, the line and where its field 2 begins.

import { CAST_DEDUP_WINDOW_MS, MAP_MATCH_MS } from './constants.js';
import directorTable from './directorCommands.json';
import type { ActParseOps, ActRefs } from './types.js';
import { formatLogTime } from './time.js';

export type LineHandler = (p: ActParseOps, t: number, line: string, field2: number) => void;

type Fields = string[];

// Absent fields (past the end of the line) are null.
function at(f: Fields, i: number): string | null {
  return i < f.length ? f[i] : null;
}

function present(value: string | null): value is string {
  return value !== null && value !== '';
}

// Field 2 + k without splitting the line; null when the line ends first.
function fieldFrom(line: string, field2: number, k: number): string | null {
  let start = field2;
  for (let i = 0; i < k; i++) {
    const bar = line.indexOf('|', start);
    if (bar < 0) return null;
    start = bar + 1;
  }
  const end = line.indexOf('|', start);
  return line.slice(start, end < 0 ? line.length : end);
}

// The refs with an ability (spelt out: a spread copy is slow on this path).
function withAbilityRefs(refs: ActRefs, abilityId: string | null, abilityName: string | null): ActRefs {
  return {
    source_id: refs.source_id,
    source_name: refs.source_name,
    target_id: refs.target_id,
    target_name: refs.target_name,
    ability_id: abilityId,
    ability_name: abilityName
  };
}

// Fields 2 to `last` as split('|') gives them, without cutting out the rest of the
// line; a line that ends sooner gives fewer. Fields 0 and 1 are left empty.
function fieldsTo(line: string, field2: number, last: number): Fields {
  const f: Fields = ['', ''];
  let start = field2;
  for (let i = 2; i <= last; i++) {
    const bar = line.indexOf('|', start);
    if (bar < 0) {
      f.push(line.slice(start));
      break;
    }
    f.push(line.slice(start, bar));
    start = bar + 1;
  }
  return f;
}

// Whole-text decimal number, e.g. "15.00"; null for anything else.
function readDecimal(value: string | null): number | null {
  if (value === null) return null;
  const s = value.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

// Whole-text decimal integer, e.g. "15"; null for anything else.
function readInteger(value: string | null): number | null {
  if (value === null) return null;
  const s = value.trim();
  if (!/^[+-]?\d+$/.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

// Decimal integer from the leading digits, e.g. "90" from "90 "; null without any.
function readLeadingInteger(value: string): number | null {
  const n = parseInt(value, 10);
  return Number.isFinite(n) ? n : null;
}

function gameText(p: ActParseOps, t: number, line: string, field2: number): void {
  const text = fieldFrom(line, field2, 2)?.trim() ?? '';
  if (text === '') return;
  if (text === 'Engage!') {
    p.state.last_engage_at = t;
    p.addSyncPoint(t, 'engage', 'Engage!', 'high');
  } else if (text.startsWith('Ready check complete.')) {
    p.addSyncPoint(t, 'countdown', text, 'low');
  }
}

function zoneChange(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 3);
  const zoneName = at(f, 3) ?? 'Unknown Zone';
  p.setZoneChange(t, {
    timestamp: formatLogTime(t),
    zone_id: at(f, 2) ?? '',
    zone_name: zoneName,
    region_name: null,
    map_name: null,
    place_name: null
  });
  p.addSyncPoint(t, 'zone', `Zone: ${zoneName}`, 'medium');
  p.closeEncounter(t, 'zone_change');
}

function localPlayer(p: ActParseOps, _t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 3);
  const id = at(f, 2)?.trim() ?? '';
  const name = at(f, 3)?.trim() ?? '';
  if (id === '' || name === '') return;
  p.state.local_player_id = p.keep(id);
  p.state.local_player_name = p.keep(name);
  const actor = p.actor(id);
  actor.name = p.keep(name);
  p.setActorType(actor, 1);
}

interface BossAbility {
  f: Fields;
  sourceId: string;
  sourceName: string | null;
  abilityId: string | null;
  abilityName: string | null;
  refs: ActRefs;
  withAbility: ActRefs;
}

// An enemy's cast or action line, once it opens or continues a fight: its fields, with the
// names of both sides counted as boss names.
function bossAbility(p: ActParseOps, t: number, line: string, field2: number, reason: 'boss_cast' | 'boss_action'): BossAbility | null {
  if (!p.isEnemy(fieldFrom(line, field2, 0))) return null;
  if (p.openOrContinue(t, reason) === null) return null;
  const f = fieldsTo(line, field2, 8);
  const [sourceId, sourceName, abilityId, abilityName] = [f[2], at(f, 3), at(f, 4), at(f, 5)];
  const [targetId, targetName] = [at(f, 6), at(f, 7)];
  p.countBossName(sourceId, sourceName);
  p.countBossName(targetId, targetName);
  const refs: ActRefs = { source_id: sourceId, source_name: sourceName, target_id: targetId, target_name: targetName };
  const withAbility = withAbilityRefs(refs, abilityId, abilityName);
  return { f, sourceId, sourceName, abilityId, abilityName, refs, withAbility };
}

function castStart(p: ActParseOps, t: number, line: string, field2: number): void {
  const boss = bossAbility(p, t, line, field2, 'boss_cast');
  if (boss === null) return;
  const { f, sourceId, sourceName, abilityId, abilityName, refs, withAbility } = boss;
  p.state.recent_enemy_casts.set(p.keep(`${sourceId}:${abilityId ?? ''}`), t);
  p.addSyncPoint(t, 'boss_cast_start', `${sourceName ?? 'Unknown'} starts ${abilityName ?? 'Unknown Cast'}`, 'high', withAbility);
  p.addMarker(t, 'ability', 'boss_cast_start', abilityName ?? 'Unknown Cast', 'high', refs, {
    ability_id: abilityId,
    cast_time: at(f, 8)
  });
}

function abilityUsed(p: ActParseOps, t: number, line: string, field2: number): void {
  const boss = bossAbility(p, t, line, field2, 'boss_action');
  if (boss === null) return;
  const { sourceId, sourceName, abilityId, abilityName, refs, withAbility } = boss;
  const castAt = p.state.recent_enemy_casts.get(`${sourceId}:${abilityId ?? ''}`);
  if (castAt !== undefined && t - castAt <= CAST_DEDUP_WINDOW_MS) return;
  p.addSyncPoint(t, 'boss_ability', `${sourceName ?? 'Unknown'} uses ${abilityName ?? 'Unknown Ability'}`, 'medium', withAbility);
  p.addMarker(t, 'ability', 'boss_ability', abilityName ?? 'Unknown Ability', 'medium', refs, {
    ability_id: abilityId
  });
}

function castCancelled(p: ActParseOps, t: number, line: string, field2: number): void {
  if (!p.isEnemy(fieldFrom(line, field2, 0))) return;
  if (p.openOrContinue(t, 'boss_cast_cancel') === null) return;
  const f = fieldsTo(line, field2, 6);
  const [sourceId, sourceName, abilityId, abilityName] = [f[2], at(f, 3), at(f, 4), at(f, 5)];
  p.countBossName(sourceId, sourceName);
  p.addSyncPoint(t, 'boss_cast_cancel', `${sourceName ?? 'Unknown'} cancels ${abilityName ?? 'Unknown Cast'}`, 'medium', {
    source_id: sourceId,
    source_name: sourceName,
    ability_id: abilityId,
    ability_name: abilityName
  });
  p.addMarker(
    t,
    'phase',
    'boss_cast_cancel',
    abilityName ?? 'Unknown Cast',
    'medium',
    { source_id: sourceId, source_name: sourceName },
    { ability_id: abilityId, reason: at(f, 6) }
  );
}

function death(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 5);
  const [victimId, victimName, killerId, killerName] = [at(f, 2), at(f, 3), at(f, 4), at(f, 5)];
  if (!present(victimId) || !present(victimName)) return;
  const open = p.state.current_encounter;
  if (open !== null) {
    open.last_activity_at = t;
    p.countBossName(killerId, killerName);
    p.countBossName(victimId, victimName);
  }
  const label = present(killerName) ? `${victimName} defeated by ${killerName}` : `${victimName} defeated`;
  const byPlayer = p.isPlayer(victimId);
  const confidence = byPlayer ? 'high' : 'medium';
  const refs = { source_id: killerId, source_name: killerName, target_id: victimId, target_name: victimName };
  p.addSyncPoint(t, 'death', label, confidence, refs);
  p.addMarker(t, byPlayer ? 'death' : 'phase', 'death', label, confidence, refs);
}

function statusGained(p: ActParseOps, t: number, line: string, field2: number): void {
  if (!p.isEnemy(fieldFrom(line, field2, 3))) return;
  const f = fieldsTo(line, field2, 9);
  const [statusId, statusName, duration] = [at(f, 2), at(f, 3), at(f, 4)];
  const [sourceId, sourceName, targetId, targetName] = [at(f, 5), at(f, 6), at(f, 7), at(f, 8)];
  if (!present(sourceId) || !present(targetId) || !present(statusName)) return;
  if (!p.isPlayer(targetId)) return;
  if (p.openOrContinue(t, 'status_gain') === null) return;
  p.countBossName(sourceId, sourceName);
  const refs = { source_id: sourceId, source_name: sourceName, target_id: targetId, target_name: targetName };
  p.addSyncPoint(t, 'status_gain', `${targetName ?? 'Unknown'} gains ${statusName}`, 'medium', withAbilityRefs(refs, statusId, statusName));
  p.addMarker(t, 'ability', 'status_gain', statusName, 'medium', refs, {
    status_id: statusId,
    duration_seconds: readDecimal(duration),
    stacks: at(f, 9)
  });
}

function headMarker(p: ActParseOps, t: number, line: string, field2: number): void {
  const encounter = p.openOrContinue(t, 'head_marker');
  if (encounter === null) return;
  const f = fieldsTo(line, field2, 7);
  const [targetId, targetName, markerId, sourceId] = [at(f, 2), at(f, 3), at(f, 6), at(f, 7)];
  const sourceName = sourceId === null ? null : (p.state.actors.get(sourceId)?.name ?? null);
  encounter.head_marker_count += 1;
  p.countBossName(sourceId, sourceName);
  const label = `${targetName ?? 'Unknown'} gets head marker ${markerId ?? 'unknown'}`;
  const refs = { source_id: sourceId, source_name: sourceName, target_id: targetId, target_name: targetName };
  p.addSyncPoint(t, 'head_marker', label, 'high', withAbilityRefs(refs, markerId, markerId));
  p.addMarker(t, 'ability', 'head_marker', label, 'high', refs, {
    marker_id: markerId,
    marker_order: encounter.head_marker_count
  });
}

const SIGN_LABELS = ['A', 'B', 'C', 'D', '1', '2', '3', '4'];

function signLabel(sign: string | null): string {
  if (sign === null) return 'unknown';
  if (sign.length === 1 && sign >= '0' && sign <= '7') return SIGN_LABELS[sign.charCodeAt(0) - 48];
  return sign;
}

function signMarker(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 7);
  const [operation, sign] = [at(f, 2), at(f, 3)];
  const refs = { source_id: at(f, 4), source_name: at(f, 5), target_id: at(f, 6), target_name: at(f, 7) };
  const markerLabel = signLabel(sign);
  const label = `${refs.target_name ?? 'Unknown'} marked ${markerLabel}`;
  p.addSyncPoint(t, 'target_marker', label, 'medium', refs);
  p.addMarker(t, 'phase', 'target_marker', label, 'medium', refs, {
    operation,
    waymark: sign,
    marker_label: markerLabel
  });
}

// Shared with the core's fight detector, which ends a pull on the same commands.
const DIRECTOR_NAMES = new Map(directorTable.commands.map((c): [string, string] => [c.command, c.name]));
const WIPE_COMMANDS = new Set(directorTable.commands.filter((c) => c.ends === 'wipe').map((c) => c.command));
const CLEAR_COMMANDS = new Set(directorTable.commands.filter((c) => c.ends === 'clear').map((c) => c.command));

function directorCommand(p: ActParseOps, t: number, line: string, field2: number): void {
  const command = fieldFrom(line, field2, 1)?.trim() ?? '';
  if (command === '') return;
  const key = command.toLowerCase();
  const wipe = WIPE_COMMANDS.has(key);
  const clear = CLEAR_COMMANDS.has(key);
  p.addSyncPoint(t, 'director', DIRECTOR_NAMES.get(key) ?? `Director ${command}`, wipe || clear ? 'high' : 'medium');
  if (wipe || clear) {
    const encounter = p.state.current_encounter ?? p.openOrContinue(t, wipe ? 'director_wipe' : 'director_clear');
    if (encounter === null) return;
    const title = p.openTitle(encounter);
    p.addMarker(
      t,
      wipe ? 'wipe' : 'clear',
      'director',
      wipe ? `${title} wiped` : `${title} clear`,
      'high',
      {},
      { command },
      encounter.index
    );
    p.closeEncounter(t, wipe ? 'wipe' : 'clear');
  } else if (key === '40000006') {
    p.addMarker(t, 'phase', 'director', 'Recommence', 'medium', {}, { command });
  }
}

function targetableToggle(p: ActParseOps, t: number, line: string, field2: number): void {
  if (!p.isEnemy(fieldFrom(line, field2, 2))) return;
  if (p.openOrContinue(t, 'targetable') === null) return;
  const f = fieldsTo(line, field2, 6);
  const [id, name, targetId, targetName] = [at(f, 2), at(f, 3), at(f, 4), at(f, 5)];
  p.countBossName(targetId, targetName);
  const targetable = at(f, 6) === '01';
  const shown = targetName ?? name ?? 'Boss';
  const label = targetable ? `${shown} becomes targetable` : `${shown} becomes untargetable`;
  const refs = { source_id: id, source_name: name, target_id: targetId, target_name: targetName };
  p.addSyncPoint(t, 'targetable', label, 'high', refs);
  p.addMarker(t, 'phase', 'targetable', label, 'high', refs, { targetable });
}

function tether(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 8);
  const [sourceId, sourceName, targetId, targetName] = [at(f, 2), at(f, 3), at(f, 4), at(f, 5)];
  if (!present(sourceId) || !present(targetId)) return;
  if (!p.isEnemy(sourceId) && !p.isEnemy(targetId)) return;
  if (p.openOrContinue(t, 'tether') === null) return;
  p.countBossName(sourceId, sourceName);
  p.countBossName(targetId, targetName);
  const tetherId = at(f, 8);
  const label = `${sourceName ?? 'Unknown'} tether ${tetherId ?? 'unknown'} -> ${targetName ?? 'Unknown'}`;
  const refs = { source_id: sourceId, source_name: sourceName, target_id: targetId, target_name: targetName };
  p.addSyncPoint(t, 'tether', label, 'high', withAbilityRefs(refs, tetherId, tetherId));
  p.addMarker(t, 'ability', 'tether', label, 'high', refs, { tether_id: tetherId });
}

function mapChange(p: ActParseOps, t: number, line: string, field2: number): void {
  const zone = p.zoneChangeNear(t, MAP_MATCH_MS);
  if (zone === null) return;
  const f = fieldsTo(line, field2, 5);
  zone.region_name = p.keep(at(f, 3));
  zone.map_name = p.keep(at(f, 4));
  zone.place_name = p.keep(at(f, 5));
}

function combatFlag(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 4);
  if (at(f, 4) !== '1') return;
  if (at(f, 2) === '1') {
    const encounter = p.openOrContinue(t, 'in_act_combat');
    p.addSyncPoint(t, 'combat_start', 'ACT combat started', 'high', {}, encounter?.index ?? null);
  } else {
    p.state.block_auto_start_until = null;
    p.addSyncPoint(t, 'combat_end', 'ACT combat ended', 'medium');
    p.closeEncounter(t, 'in_act_combat_end');
  }
}

function combatantData(p: ActParseOps, _t: number, line: string): void {
  const f = line.split('|');
  const id = at(f, 3);
  if (!present(id) || at(f, 2) === 'Remove') return;
  const actor = p.actor(id);
  for (let i = 4; i + 1 < f.length; i += 2) {
    const value = f[i + 1];
    switch (f[i]) {
      case 'Name':
        actor.name = p.keep(value);
        break;
      case 'WorldID':
      case 'CurrentWorldID':
        actor.world_id = p.keep(value);
        break;
      case 'Job':
        actor.job_id = readLeadingInteger(value);
        break;
      case 'Level':
        actor.level = readLeadingInteger(value);
        break;
      case 'Type':
        p.setActorType(actor, readLeadingInteger(value));
        break;
    }
  }
}

function countdown(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 6);
  const [sourceId, worldId, seconds, sourceName] = [at(f, 2), at(f, 3), at(f, 4), at(f, 6)];
  const succeeded = at(f, 5) === '00';
  if (succeeded) p.state.block_auto_start_until = null;
  const label = succeeded && present(seconds) ? `${seconds}s countdown by ${sourceName ?? 'Unknown'}` : 'Countdown';
  const refs = { source_id: sourceId, source_name: sourceName };
  p.addSyncPoint(t, 'countdown', label, succeeded ? 'high' : 'medium', refs);
  if (succeeded) {
    p.addMarker(t, 'phase', 'countdown', `${seconds ?? ''}s countdown`, 'medium', refs, {
      world_id: worldId,
      countdown_seconds: readInteger(seconds)
    });
  }
}

function countdownCancelled(p: ActParseOps, t: number, line: string, field2: number): void {
  const f = fieldsTo(line, field2, 4);
  const [sourceId, sourceName] = [at(f, 2), at(f, 4)];
  p.addSyncPoint(t, 'countdown_cancel', `Countdown cancelled by ${sourceName ?? 'Unknown'}`, 'medium', {
    source_id: sourceId,
    source_name: sourceName
  });
}

const HANDLERS = new Map<string, LineHandler>([
  ['00', gameText],
  ['01', zoneChange],
  ['02', localPlayer],
  ['20', castStart],
  ['21', abilityUsed],
  ['22', abilityUsed],
  ['23', castCancelled],
  ['25', death],
  ['26', statusGained],
  ['27', headMarker],
  ['29', signMarker],
  ['33', directorCommand],
  ['34', targetableToggle],
  ['35', tether],
  ['40', mapChange],
  ['260', combatFlag],
  ['261', combatantData],
  ['268', countdown],
  ['269', countdownCancelled]
]);

export function lineHandler(type: string): LineHandler | undefined {
  return HANDLERS.get(type);
}

// The handlers by the number of their two- or three-digit type: "01" is 1, "261" is 361.
const BY_CODE: (LineHandler | undefined)[] = new Array(1100).fill(undefined);
for (const [type, handler] of HANDLERS) BY_CODE[(type.length === 3 ? 100 : 0) + Number(type)] = handler;

function digitAt(s: string, i: number): number {
  const d = s.charCodeAt(i) - 48;
  return d >= 0 && d <= 9 ? d : -100_000;
}

function digitOf(b: Uint8Array, i: number): number {
  const d = b[i] - 48;
  return d >= 0 && d <= 9 ? d : -100_000;
}

/** lineHandlerIn from the bytes of an ASCII type (a byte that is not ASCII is no digit). */
export function lineHandlerBytes(b: Uint8Array, start: number, end: number): LineHandler | undefined {
  const length = end - start;
  let code: number;
  if (length === 2) code = digitOf(b, start) * 10 + digitOf(b, start + 1);
  else if (length === 3) code = 100 + digitOf(b, start) * 100 + digitOf(b, start + 1) * 10 + digitOf(b, start + 2);
  else return undefined;
  return code >= 0 ? BY_CODE[code] : undefined;
}

/** lineHandler of the type s[start, end), read in place. */
export function lineHandlerIn(s: string, start: number, end: number): LineHandler | undefined {
  const length = end - start;
  let code: number;
  if (length === 2) code = digitAt(s, start) * 10 + digitAt(s, start + 1);
  else if (length === 3) code = 100 + digitAt(s, start) * 100 + digitAt(s, start + 1) * 10 + digitAt(s, start + 2);
  else return undefined;
  return code >= 0 ? BY_CODE[code] : undefined;
}
