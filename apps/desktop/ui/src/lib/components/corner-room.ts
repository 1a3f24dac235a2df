// The room a page keeps at its bottom for the bottom-right column of cards (the recording bar,
// the upload card, the saved card).

/** The column's distance from the window's bottom edge, as the global sheet places it. */
export const CORNER_OFFSET_PX = 18;
/** The space between the column and the page's last controls. */
export const CORNER_GAP_PX = 10;

/** Room for a column of `height` pixels; none while the column is empty. */
export function cornerRoomFor(height: number): number {
  return height > 0 ? Math.ceil(height) + CORNER_OFFSET_PX + CORNER_GAP_PX : 0;
}
