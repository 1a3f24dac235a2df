// Given: other (a file the user did not pick).
const T = window.__TARVIO__;
const r = {};
r.refusedBefore = await T.invoke('read_file_bytes', { filePath: other }).then(() => false, () => true);
r.picked = await T.invoke('plugin:dialog|open', { options: { title: 'Select POV video to upload', multiple: false,
  directory: false, filters: [{ name: 'Video', extensions: ['mkv', 'mp4', 'mov', 'avi', 'webm'] }] } });
r.bytes = await T.invoke('read_file_bytes', { filePath: r.picked }).then((b) => b.byteLength, (e) => e);
r.cancelled = await T.invoke('plugin:dialog|save', { title: 'Export clip', defaultPath: 'clip.mp4',
  filters: [{ name: 'Video', extensions: ['mp4', 'mkv', 'mov'] }] });
return r;
