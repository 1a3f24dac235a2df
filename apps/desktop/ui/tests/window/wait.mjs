// Waiting in the window cases, on the test's side and in the page alike: a case polls the
// condition it waits for (a window shown, a file written, a status text), never a fixed time.
// The page scripts get the same helpers as text (PAGE_WAIT, part of HELPERS in run.mjs).

/**
 * Lets time pass where its passing is what the case checks (a quiet spell, a timeout, a rate)
 * or what a screenshot needs after the page drew; `why` says which, for the reader.
 */
export const letTimePass = (ms, why) => new Promise((resolve) => setTimeout(resolve, ms, why));

/** Polls `test` (it may answer a promise) every `every` ms until it answers a truthy value: that value, or null after `ms`. */
export async function waitFor(test, ms = 15000, every = 50) {
  for (const end = Date.now() + ms; ;) {
    const value = await test();
    if (value) return value;
    if (Date.now() >= end) return null;
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

/** As waitFor, but a wait that runs out throws "timed out waiting for WHAT". */
export async function until(test, what, ms = 15000, every = 50) {
  const value = await waitFor(test, ms, every);
  if (value) return value;
  throw new Error('timed out waiting for ' + what);
}

/** The same helpers as page script text. */
export const PAGE_WAIT = `const letTimePass = ${letTimePass};
${waitFor}
${until}
`;
