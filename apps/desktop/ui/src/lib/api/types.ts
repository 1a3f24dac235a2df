// Service records as the interface reads and sends them. Keys are the service's snake_case.

export type Role = 'owner' | 'manager' | 'member';

export interface AuthTokens {
  token: string;
  refresh_token: string;
}

export interface ServiceUser {
  id: string;
  username: string;
  email: string;
}

export interface AuthResult {
  user: ServiceUser;
  tokens: AuthTokens;
}

export interface UserAccount {
  id: string;
  username: string;
  avatar_url: string | null;
}

export interface GameVocabulary {
  group?: string | null;
  group_plural?: string | null;
  session?: string | null;
  session_plural?: string | null;
  segment?: string | null;
  segment_plural?: string | null;
  roster_unit?: string | null;
  content_noun?: string | null;
}

export interface GameCapabilities {
  has_content_catalog?: boolean | null;
  has_arena?: boolean | null;
  has_positions?: boolean | null;
  has_parse_integration?: boolean | null;
  parse_provider?: string | null;
  has_phases?: boolean | null;
  event_sources?: string[] | null;
  marker_types?: string[] | null;
  segment_statuses?: string[] | null;
}

export interface GameDefinition {
  key: string;
  display_name: string;
  group_label: string;
  vocabulary?: GameVocabulary;
  capabilities?: GameCapabilities;
  default_process_hint: string | null;
}

export interface GroupEntitlements {
  can_manage_members?: boolean;
  can_manage_sessions?: boolean;
  can_transfer_ownership?: boolean;
}

export interface GroupView {
  id: string;
  name: string;
  description: string | null;
  game_key: string;
  game: GameDefinition;
  role: Role | string;
  member_count: number;
  active_encounter_key: string | null;
  active_tier_key: string | null;
  entitlements: GroupEntitlements;
}

export interface GroupMember {
  user_id: string;
  character_name: string | null;
  username: string;
  role: Role | string;
  joined_at: string;
}

export interface GroupInvite {
  id: string;
  invitee_user_id: string | null;
  invitee_username: string | null;
  invitee_email: string | null;
  role: Role | string;
  created_at: string;
}

export interface GroupDetail {
  group: GroupView;
  members: GroupMember[];
  invites: GroupInvite[];
}

export interface MyInvite {
  id: string;
  group_name: string;
  game_key: string;
  role: Role | string;
  inviter_username: string;
  created_at: string;
}

export interface JoinCode {
  id: string;
  code: string;
  role: Role | string;
  uses: number;
  max_uses: number | null;
  expires_at: string | null;
  revoked_at: string | null;
  created_at: string;
}

export interface ProgressRow {
  encounter_key: string;
  encounter_short_name: string;
  tier_key: string;
  tier_display_name: string;
  tier_sort_order: number;
  best_boss_hp_pct: number | null;
  total_pulls: number;
  total_clears: number;
}

export interface GroupSummary {
  progress: ProgressRow[];
}

export interface PresenceEntry {
  session_id: string | null;
  character_name: string | null;
  username: string;
}

export interface PresenceReport {
  recording: PresenceEntry[];
  heartbeat_seconds?: number;
  session_id?: string;
  session_title?: string;
  session_opened?: boolean;
}

export type SyncState = 'pending' | 'processing' | 'synced' | 'failed';

export interface SessionRecord {
  id: string;
  group_id: string;
  title: string;
  description: string | null;
  sync_state: SyncState | string;
  scheduled_for: string | null;
  started_at: string | null;
  ended_at: string | null;
  primary_act_import_id: string | null;
  created_at: string;
}

export interface SessionDetail {
  session: SessionRecord;
  group_id: string;
  group_name: string;
  game: GameDefinition;
}

export interface PullRecord {
  id: string;
  session_id: string;
  act_import_id: string | null;
  encounter_key: string | null;
  title: string;
  sort_order: number;
  status: string | null;
  duration_ms: number | null;
  boss_hp_remaining_pct: number | null;
  phase_reached_key: string | null;
  note: string | null;
  fflogs_report_id: string | null;
  fflogs_fight_index: number | null;
  started_at: string | null;
  territory_name: string | null;
  primary_act_import_id: string | null;
}

export interface FightSummary {
  id: string;
}

export interface FightImportLink {
  fight_id: string;
  act_import_id: string;
  is_primary: boolean;
}

export interface ActImport {
  id: string;
  filename: string;
  created_at: string;
  fight_count: number;
  /** When the import was completed; null for one that never finished. */
  completed_at?: string | null;
}

export interface ImportInitiateResult {
  import: ActImport;
  already_imported: boolean;
  existing_fight_count: number;
  existing_import_by: string | null;
}

export interface ImportCompleteResult {
  fights: FightSummary[];
}

export type MarkerType = 'pull' | 'wipe' | 'clear' | 'phase' | 'ability' | 'death' | 'custom';

export interface MarkerRecord {
  id: string;
  fight_id: string | null;
  act_import_id: string | null;
  timestamp_ms: number;
  marker_type: MarkerType | string;
  label: string;
  metadata: Record<string, unknown> | null;
}

export type VideoState = 'uploading' | 'processing' | 'ready' | 'failed';

export interface VideoRecord {
  id: string;
  session_id: string;
  uploader_id: string;
  player_name: string;
  s3_key: string;
  duration_ms: number | null;
  state: VideoState | string;
  sync_offset_ms: number | null;
  fight_id: string | null;
  captured_at: string | null;
}

export interface VideoStatus {
  state: VideoState | string;
  error_message: string | null;
}

export interface UploadTicket {
  video_id: string;
  upload_url: string;
}

export interface CommentRecord {
  id: string;
  user_id: string;
  timestamp_ms: number;
  body: string;
}

export interface PhaseDefinition {
  key: string;
  name: string;
}

export interface EncounterRecord {
  key: string;
  display_name: string;
  short_name: string;
  tier_key: string;
  tier_display_name: string;
  tier_sort_order: number;
  phase_definitions: PhaseDefinition[];
}

export interface EncounterDetail {
  encounter: EncounterRecord;
  abilities?: unknown;
}

export interface ZoneRecord {
  game_key: string;
  zone_id: string;
  display_name: string;
  recordable: boolean;
}

export interface PositionSample {
  actor_id: string;
  actor_name: string;
  actor_kind: string;
  fight_offset_ms: number;
  x: number;
  y: number;
}

export interface MechanicEvent {
  ability_name: string | null;
  mechanic_kind: string;
  fight_offset_ms: number;
  duration_ms: number;
  source_x: number | null;
  source_y: number | null;
  metadata: Record<string, unknown> | null;
}

export interface FflogsSummary {
  payload: Record<string, unknown>;
  cached: boolean;
  fetched_at: string;
}

export interface LibraryVideoItem {
  id: string;
  session_id: string;
  group_id: string;
  /** The pull the video shows on (the first, when it covers several). */
  fight_id?: string | null;
  encounter_key: string | null;
  player_name: string;
  file_size_bytes: number | null;
  duration_ms: number | null;
  state: VideoState | string;
  captured_at: string | null;
  created_at: string;
}

export interface LibraryPullItem {
  id: string;
  session_id: string;
  group_id: string;
  encounter_key: string | null;
  title: string;
  status: string | null;
  duration_ms: number | null;
  fflogs_report_id: string | null;
  fflogs_fight_index: number | null;
  started_at: string | null;
  created_at: string;
}

export interface TimelineEntry {
  kind: 'pull' | 'video' | 'comment' | string;
  at: string;
  session_id: string;
  group_id: string;
  ref_id: string;
  title: string;
  detail: string | null;
}

/** The body of every error answer. */
export interface ErrorBody {
  error: string;
  message: string;
  status: number;
}
