// The group dashboard: roster, invites, join link, add-member dialog, progression and fights.
export { default as StaticDashboard } from './StaticDashboard.svelte';
export { default as AddMemberModal } from './AddMemberModal.svelte';
export { DashboardState } from './dashboard.svelte';
export {
  codeState,
  currentJoinCode,
  displayLink,
  formatJoinCode,
  joinLink,
  liveJoinCode,
  mintBody,
  progressCells,
  rosterCounts,
  rosterOrder,
  tiersOf,
  type MintBody,
  type ProgressCell
} from './rules';
