// Given: calls, a list of [command, args]. Runs them one after another and answers, for each,
// {ok: answer} or {error: text}; a raw-bytes answer is {ok: {bytes: its length}}.
const settle = (p) =>
  p.then(
    (v) => ({ ok: v instanceof ArrayBuffer || ArrayBuffer.isView(v) ? { bytes: v.byteLength } : (v ?? null) }),
    (e) => ({ error: String(e) })
  );
const results = [];
for (const [command, args] of calls) results.push(await settle(window.__TARVIO__.invoke(command, args)));
return results;
