// The session review page and the parts other areas reuse.
export { default as SessionReviewPage } from './SessionReviewPage.svelte';
export { default as JobBadge } from './JobBadge.svelte';
export { default as InitialsAvatar } from './InitialsAvatar.svelte';
export { SessionReviewState, type ReviewTab, type LogScope } from './reviewState.svelte';
export { jobStyle, initials, formatClock, formatSignedMs, phaseAt, defaultClipName, firstWord, memberName } from './format';
export { buildPovList, povStateText, videoLoadError, type PovEntry } from './sync';
export { resolveVideoUrl, exportSource } from './videoUrl';
export { CaptureTimeProbe, probeVideoDurationMs, type CaptureTimeEstimate } from './dialogs/captureTime';
