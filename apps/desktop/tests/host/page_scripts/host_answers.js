// Given: paths {log, recording} in the recordings folder and upload, an address that takes no
// connection. Calls each host command the page uses that can run without a person, with the
// arguments the page sends, and answers {command: {ok: answer} or {error: text}}; a raw-bytes
// answer is {ok: {bytes: its length}}.
const T = window.__TARVIO__;
const W = { label: 'main' };
const settle = (p) =>
  p.then(
    (v) => ({ ok: v instanceof ArrayBuffer || ArrayBuffer.isView(v) ? { bytes: v.byteLength } : (v ?? null) }),
    (e) => ({ error: String(e) })
  );
const r = {};
const call = async (command, args) => (r[command] = await settle(T.invoke(command, args)));

await call('plugin:event|listen', { event: 'upload-progress', target: { kind: 'Any' }, handler: 7001 });
await call('plugin:window|is_maximized', W);
await call('plugin:window|toggle_maximize', W);
await call('plugin:window|start_dragging', W);
await call('plugin:local_data|keep_aside', { text: '{"version":9}' });
const opened = await call('plugin:log_stream|open', { filePath: paths.log });
await call('plugin:log_stream|read', { streamId: opened.ok?.stream_id });
await call('plugin:log_stream|close', { streamId: opened.ok?.stream_id });
await call('plugin:upload|check', { filePath: paths.recording, source: 'recording' });
await call('plugin:upload|send', {
  url: upload,
  filePath: paths.recording,
  fileName: 'clip.mkv',
  mimeType: 'video/x-matroska',
  authorization: null,
  source: 'recording',
  uploadId: 1
});
await call('plugin:updater|confirm_start', {});
await call('plugin:window|minimize', W);
return r;
