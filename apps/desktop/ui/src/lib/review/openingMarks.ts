// Marks on the page's performance timeline as a pull's review opens: its reads, the markers
// made, the pins drawn and each POV's first picture. A profile, or the review benchmark, reads
// them to tell where the opening's time goes; a mark costs a few microseconds.
export const OPENING_MARK_PREFIX = 'review:';

export function markOpening(step: string): void {
  globalThis.performance?.mark?.(`${OPENING_MARK_PREFIX}${step}`);
}
