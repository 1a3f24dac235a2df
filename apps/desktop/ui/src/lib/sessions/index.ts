export { default as HomePage } from './HomePage.svelte';
export {
  captureTime,
  captureTypeTag,
  defaultSessionTitle,
  filterSessions,
  formatSize,
  orderSessions,
  sessionPhase,
  summaryLine,
  type SessionFilter,
  type SessionPhase
} from './rules';
