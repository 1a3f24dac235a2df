// Answers the host's native file dialog as a user would: the path typed into it once it shows
// and has the keyboard focus, then Return. Every step waits on what the X server reports (the
// window mapped, the window active, the window gone), never on a fixed pause, and the time each
// step took is printed, so a slow machine shows where its time went.
import { execFile } from 'node:child_process';
import { waitFor as waitUntil } from './wait.mjs';

function xdotool(env, args, timeoutMs = 10000) {
  return new Promise((resolve) => {
    execFile('/usr/bin/xdotool', args, { env, timeout: timeoutMs }, (error, stdout) =>
      resolve({ ok: !error, out: String(stdout ?? '').trim() })
    );
  });
}

const waitFor = (test, ms) => waitUntil(test, ms, 100);

// A search fails now and then when a window goes away during it (BadWindow): that counts as
// not found, and the caller polls again.
const visibleWindow = async (env, title, exact = true) => {
  const found = await xdotool(env, ['search', '--onlyvisible', '--name', exact ? `^${title}$` : title]);
  return found.ok && found.out ? found.out.split('\n')[0] : null;
};

/**
 * The id of the application's main window (titled "Tarvio"), polled for up to `ms`: a search
 * that races a closing dialog or menu fails with BadWindow, and is simply asked again.
 */
export async function mainWindow(env, ms = 30000) {
  const id = await waitFor(async () => {
    const found = await xdotool(env, ['search', '--name', '^Tarvio$']);
    return found.ok && found.out ? found.out.split('\n')[0] : null;
  }, ms);
  if (!id) throw new Error('the Tarvio window was not found');
  return id;
}

/** The top left corner of the main window on the screen (the page's coordinates start there). */
export async function mainWindowOrigin(env) {
  const id = await mainWindow(env);
  const geometry = await waitFor(async () => {
    const found = await xdotool(env, ['getwindowgeometry', id]);
    return found.ok ? found.out.match(/Position: (-?\d+),(-?\d+)/) : null;
  }, 10000);
  if (!geometry) throw new Error('the Tarvio window has no geometry');
  return { x: Number(geometry[1]), y: Number(geometry[2]) };
}

/** The id and title of the first visible window whose title matches `pattern`, within `ms`. */
export async function waitForWindow(env, pattern, ms) {
  const id = await waitFor(() => visibleWindow(env, pattern, false), ms);
  if (!id) return null;
  const name = await xdotool(env, ['getwindowname', id]);
  return name.ok ? { id, title: name.out } : null;
}

const isActive = async (env, id) => (await xdotool(env, ['getactivewindow'])).out === id;

/**
 * Types `path` into the dialog titled `title` (the open dialog's location bar with
 * `locationBar`, the save dialog's name field otherwise) and takes it. Resolves true once the
 * dialog has closed, false when it never showed within `appearMs` or would not take the path.
 * `done` may be a promise that settles when the page no longer waits (its script ended), which
 * stops the wait for a dialog that will not come.
 */
export async function answerFileDialog(env, title, path, { locationBar, appearMs = 180000, done } = {}) {
  const started = Date.now();
  let gaveUp = false;
  done?.then(
    () => (gaveUp = true),
    () => (gaveUp = true)
  );
  const times = [];
  const id = await waitFor(async () => (gaveUp ? 'gone' : visibleWindow(env, title)), appearMs);
  if (!id || id === 'gone') {
    console.log(`     file dialog "${title}": never showed (waited ${Date.now() - started} ms)`);
    return false;
  }
  times.push(`shown after ${Date.now() - started} ms`);
  for (let attempt = 1; attempt <= 4; attempt++) {
    const focusing = Date.now();
    const focused = await waitFor(async () => {
      if (!(await visibleWindow(env, title))) return 'closed';
      if (await isActive(env, id)) return 'active';
      await xdotool(env, ['windowactivate', '--sync', id], 3000);
      return (await isActive(env, id)) ? 'active' : null;
    }, 30000);
    if (focused === 'closed') break;
    if (!focused) {
      times.push(`attempt ${attempt}: never had the focus`);
      continue;
    }
    times.push(`attempt ${attempt}: focused after ${Date.now() - focusing} ms`);
    const typing = Date.now();
    await xdotool(env, ['key', '--clearmodifiers', ...(locationBar ? ['ctrl+l'] : []), 'ctrl+a']);
    await xdotool(env, ['type', '--delay', '12', path], 60000);
    // The path goes only to the dialog: if it lost the focus meanwhile, start over.
    if (!(await isActive(env, id))) {
      times.push('lost the focus while typing');
      continue;
    }
    const typedMs = Date.now() - typing;
    // The dialog may still be reading the typed folder and let a Return pass: press it again
    // while the dialog is still there and still has the focus, so no key reaches the page.
    const returned = Date.now();
    let presses = 0;
    let closed = false;
    while (!closed && Date.now() - returned < 20000) {
      if (presses > 0 && !(await isActive(env, id))) break;
      await xdotool(env, ['key', 'Return']);
      presses++;
      closed = Boolean(await waitFor(async () => !(await visibleWindow(env, title)), 1500));
    }
    times.push(
      `typed in ${typedMs} ms, ${closed ? `closed ${Date.now() - returned} ms after the first Return` : 'still open'} (${presses} Return${presses === 1 ? '' : 's'})`
    );
    if (closed) {
      console.log(`     file dialog "${title}": ${times.join('; ')}; ${Date.now() - started} ms in all`);
      return true;
    }
  }
  const closed = !(await visibleWindow(env, title));
  console.log(`     file dialog "${title}": ${times.join('; ')}; ${closed ? 'closed' : 'did not take the path'}`);
  return closed;
}
