// Given: path (the file to read).
const seen = [];
const original = window.fetch;
window.fetch = (url, init) => { seen.push(String(url)); return original(url, init); };
const buffer = await window.__TARVIO__.invoke('read_file_bytes', { filePath: path });
window.fetch = original;
const view = new Uint8Array(buffer);
let ok = true;
for (let i = 0; i < view.length; i++) if (view[i] !== ((i * 7) & 255)) { ok = false; break; }
const once = seen.find((u) => u.startsWith('http://127.0.0.1:'));
const again = once ? (await fetch(once)).status : null;
const text = await window.__TARVIO__.invoke('read_text_file', { filePath: path.replace('bytes.bin', 'log.txt') });
return { isBuffer: buffer instanceof ArrayBuffer, length: view.length, ok, again,
         textLength: new TextEncoder().encode(text).length, textStart: text.slice(0, 20) };
