// Given: calls (the reads to make at once).
const seen = [];
const original = window.fetch;
window.fetch = (url, init) => { seen.push(String(url)); return original(url, init); };
const T = window.__TARVIO__;
const hex = async (buffer) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buffer)),
                                         (b) => b.toString(16).padStart(2, '0')).join('');
const answers = await Promise.all(calls.map(([command, filePath]) => T.invoke(command, { filePath })));
window.fetch = original;
const results = [];
// Each answer can be handed on as any buffer can, as the import does to its worker.
const handOn = (buffer) => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port2.onmessage = (e) => resolve(e.data);
  channel.port1.postMessage(buffer, [buffer]);
});
for (const buffer of answers) {
  const result = { isBuffer: buffer instanceof ArrayBuffer, length: buffer.byteLength, digest: await hex(buffer) };
  try { result.handedOn = (await handOn(buffer)).byteLength === result.length && buffer.byteLength === 0; }
  catch (e) { result.handedOn = String(e); }
  results.push(result);
}
return { results, loopback: seen.some((u) => !u.startsWith('tarvio:')) };
