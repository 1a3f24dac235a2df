// The add-member dialog's focus cycle: Tab and Shift+Tab stay inside the dialog.
const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const visible = (el: HTMLElement) => el.getClientRects().length > 0;

/** The dialog's focusable elements in document order; the focused one counts even when hidden. */
export function focusables(root: HTMLElement): HTMLElement[] {
  const active = document.activeElement;
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el === active || (el.tabIndex >= 0 && visible(el)));
}

/** Moves the focus round the ends of the cycle; other Tabs go their ordinary way. */
export function trapTab(event: KeyboardEvent, root: HTMLElement) {
  if (event.key !== 'Tab') return;
  const items = focusables(root);
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement as HTMLElement | null;
  const outside = !active || !root.contains(active);
  if (event.shiftKey ? outside || active === first : outside || active === last) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
}

/** The first text field of the dialog, else its first focusable element. */
export function firstFocus(root: HTMLElement): HTMLElement | null {
  return root.querySelector<HTMLElement>('input:not([disabled]), textarea:not([disabled])') ?? focusables(root)[0] ?? null;
}
