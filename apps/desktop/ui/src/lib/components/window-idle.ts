// An endless animation repaints the window at each of its frames, on the CPU where the web view
// draws without compositing. While nobody watches the window (hidden, minimised, covered by the
// game or just not focused) the page marks its root idle, and the endless animations stand still.

export interface IdleTargets {
  root: HTMLElement;
  view: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  doc: Pick<Document, 'hidden' | 'hasFocus' | 'addEventListener' | 'removeEventListener'>;
}

/** Keeps `data-window-idle` on the root while the window is hidden or not focused; answers the undo. */
export function watchWindowIdle(
  { root, view, doc }: IdleTargets = { root: document.documentElement, view: window, doc: document }
): () => void {
  const update = () => {
    const idle = doc.hidden || !doc.hasFocus();
    if (idle) root.dataset.windowIdle = '';
    else delete root.dataset.windowIdle;
  };
  doc.addEventListener('visibilitychange', update);
  view.addEventListener('focus', update);
  view.addEventListener('blur', update);
  update();
  return () => {
    doc.removeEventListener('visibilitychange', update);
    view.removeEventListener('focus', update);
    view.removeEventListener('blur', update);
    delete root.dataset.windowIdle;
  };
}
