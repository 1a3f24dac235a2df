// Given: root (the recordings folder).
window.sameDocument = true;
const T = window.__TARVIO__;
let refused = null;
try { await T.invoke('read_file_bytes', { filePath: root + '/huge.bin' }); } catch (e) { refused = e; }
const after = new TextDecoder().decode(await T.invoke('read_file_bytes', { filePath: root + '/small.bin' }));
return { refused, refusedIsText: typeof refused === 'string', after, sameDocument: window.sameDocument === true };
