// Records that a combat-log parse produces. Times are UTC text with
// milliseconds ("2025-01-31T20:05:00.000Z"); ids stay the log's own text.

export type ActConfidence = 'high' | 'medium' | 'low';

export type ActMarkerType = 'pull' | 'wipe' | 'clear' | 'phase' | 'ability' | 'death';

export type ActStartReason =
  | 'in_act_combat'
  | 'boss_cast'
  | 'boss_action'
  | 'boss_cast_cancel'
  | 'status_gain'
  | 'head_marker'
  | 'targetable'
  | 'tether'
  | 'director_wipe'
  | 'director_clear';

export type ActEndReason = 'gap_timeout' | 'zone_change' | 'wipe' | 'clear' | 'in_act_combat_end' | 'log_end';

export interface ActFight {
  title: string;
  started_at: string | null;
  ended_at: string | null;
  zone_id: string | null;
  zone_name: string | null;
}

export interface ActEncounter {
  encounter_index: number;
  title: string;
  started_at: string;
  ended_at: string;
  start_reason: ActStartReason;
  end_reason: ActEndReason;
  zone_id: string | null;
  zone_name: string | null;
  boss_names: string[];
}

export type ActMetadataValue = string | number | boolean | null;

/** Who did it and to whom, as a marker or sync point names them. */
export interface ActEntityRefs {
  source_id: string | null;
  source_name: string | null;
  target_id: string | null;
  target_name: string | null;
}

export interface ActMarker extends ActEntityRefs {
  timestamp: string;
  encounter_index: number | null;
  marker_type: ActMarkerType;
  kind: string;
  label: string;
  confidence: ActConfidence;
  metadata: Record<string, ActMetadataValue>;
}

export interface ActSyncPoint extends ActEntityRefs {
  timestamp: string;
  encounter_index: number | null;
  kind: string;
  label: string;
  confidence: ActConfidence;
  ability_id: string | null;
  ability_name: string | null;
}

export interface ActZoneChange {
  timestamp: string;
  zone_id: string;
  zone_name: string;
  region_name: string | null;
  map_name: string | null;
  place_name: string | null;
}

export interface ActActor {
  id: string;
  name: string | null;
  world_id: string | null;
  job_id: number | null;
  level: number | null;
  actor_type: number | null;
}

export interface ActParseResult {
  fights: ActFight[];
  encounters: ActEncounter[];
  markers: ActMarker[];
  sync_points: ActSyncPoint[];
  zone_changes: ActZoneChange[];
  local_player: ActActor | null;
}

// The parse in progress, as the line handlers see it.

export interface OpenEncounter {
  index: number;
  started_at: number;
  start_reason: ActStartReason;
  zone_id: string | null;
  zone_name: string | null;
  last_activity_at: number;
  boss_names: Map<string, number>;
  head_marker_count: number;
}

export interface GapTracker {
  fights: ActFight[];
  next_index: number;
  current_start: number | null;
  current_end: number | null;
}

/** Times are epoch milliseconds here; records carry them as text. */
export interface ActParseState {
  had_timestamp: boolean;
  last_engage_at: number | null;
  last_zone_change: ActZoneChange | null;
  block_auto_start_until: number | null;
  current_encounter: OpenEncounter | null;
  encounters: ActEncounter[];
  zone_changes: ActZoneChange[];
  actors: Map<string, ActActor>;
  local_player_id: string | null;
  local_player_name: string | null;
  recent_enemy_casts: Map<string, number>;
  gap_tracker: GapTracker;
}

/** Ids, names and ability of a record; whatever is left out is null. */
export interface ActRefs {
  source_id?: string | null;
  source_name?: string | null;
  target_id?: string | null;
  target_name?: string | null;
  ability_id?: string | null;
  ability_name?: string | null;
}

/** What a line handler may read and do; `ActLogParser` is the implementation. */
export interface ActParseOps {
  readonly state: ActParseState;
  /**
   * The text for a record to hold: an equal string of its own, shared by equal texts, so
   * the records never keep the text a line was cut from.
   */
  keep<T extends string | null>(text: T): T;
  isPlayer(id: string | null): boolean;
  isEnemy(id: string | null): boolean;
  /** The actor record of an id, made on first use. */
  actor(id: string): ActActor;
  /** Sets an actor's type; isPlayer and isEnemy read it. */
  setActorType(actor: ActActor, type: number | null): void;
  addSyncPoint(t: number, kind: string, label: string, confidence: ActConfidence, refs?: ActRefs, encounterIndex?: number | null): void;
  addMarker(
    t: number,
    markerType: ActMarkerType,
    kind: string,
    label: string,
    confidence: ActConfidence,
    refs?: ActRefs,
    metadata?: Record<string, ActMetadataValue>,
    encounterIndex?: number | null
  ): void;
  /** The open encounter, now active at t, or a new one; null when the auto-start block refuses. */
  openOrContinue(t: number, reason: ActStartReason): OpenEncounter | null;
  closeEncounter(t: number, reason: ActEndReason): void;
  /** Title of the open encounter with the names counted so far. */
  openTitle(encounter: OpenEncounter): string;
  countBossName(id: string | null, name: string | null): void;
  setZoneChange(t: number, record: ActZoneChange): void;
  /** The last zone change when it lies within `withinMs` of t. */
  zoneChangeNear(t: number, withinMs: number): ActZoneChange | null;
}
