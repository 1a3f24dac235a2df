// The archive pages: library, history, parses and the day timeline.
export { default as LibraryPage } from './LibraryPage.svelte';
export { default as HistoryPage } from './HistoryPage.svelte';
export { default as ParsesPage } from './ParsesPage.svelte';
export { default as TimelinePage } from './TimelinePage.svelte';
export { default as LibraryVideoRow } from './LibraryVideoRow.svelte';
export { default as LibraryPullRow } from './LibraryPullRow.svelte';
export { dayInstant, sizeText, stepDay, timelineOrder } from './rules';
