// Given: paths (the log, one outside the folder, a huge one, the folder).
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
const call = (name, args) => window.__TARVIO__.invoke('plugin:log_stream|' + name, args);
// Twelve opens at once: no more than the cap get a stream.
const burst = await Promise.all(Array.from({ length: 12 }, () => settle(call('open', { filePath: paths.log }))));
for (const opened of burst) if (opened.ok) await call('close', { streamId: opened.ok.stream_id });
const opened = await call('open', { filePath: paths.log });
const chunks = [];
for (;;) {
  const chunk = await call('read', { streamId: opened.stream_id });
  if (chunk.byteLength === 0) break;
  chunks.push(chunk.byteLength);
  if (chunks.length > 10) break;
}
const whole = new Uint8Array(chunks.reduce((a, b) => a + b, 0));
// Read again from a second stream, keeping the bytes this time.
const again = await call('open', { filePath: paths.log });
let at = 0;
for (;;) {
  const chunk = new Uint8Array(await call('read', { streamId: again.stream_id }));
  if (chunk.byteLength === 0) break;
  whole.set(chunk, at);
  at += chunk.byteLength;
}
const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', whole)), (b) => b.toString(16).padStart(2, '0')).join('');
await call('close', { streamId: again.stream_id });
return {
  size: opened.size_bytes, chunks, digest,
  afterClose: await settle(call('read', { streamId: again.stream_id })),
  outside: await settle(call('open', { filePath: paths.outside })),
  folder: await settle(call('open', { filePath: paths.folder })),
  huge: await settle(call('open', { filePath: paths.huge })),
  missing: await settle(call('open', {})),
  burst: burst.map((opened) => opened.ok ? 'opened' : opened.error)
};
