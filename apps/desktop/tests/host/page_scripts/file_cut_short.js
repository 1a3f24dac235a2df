// Given: root (the recordings folder).
window.sameDocument = true;
const T = window.__TARVIO__;
const outcomes = [];
for (let i = 0; i < 400; i++) {
  try { outcomes.push((await T.invoke('read_file_bytes', { filePath: root + '/shrinking.bin' })).byteLength); }
  catch (e) { outcomes.push(e); break; }
}
const after = new TextDecoder().decode(await T.invoke('read_file_bytes', { filePath: root + '/small.bin' }));
return { outcomes, after, sameDocument: window.sameDocument === true };
