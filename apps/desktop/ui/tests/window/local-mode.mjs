import { pageLocalDocument, pageWriteLocalDocument } from '../e2e/local-mode.mjs';

// Page text the window cases share for local mode: one entry of the page's local store "kv",
// read or written, and the whole local document as JSON text (readLocalText, writeLocalText;
// a written document is moved into the page's records at its next read). Joined after HELPERS
// into a case's script.
export const LOCAL_KV = `
const readLocalText = ${pageLocalDocument.toString()};
const writeLocalText = ${pageWriteLocalDocument.toString()};
const kv = (mode, key, value) => new Promise((resolve, reject) => {
  const open = indexedDB.open('tarvio.localRaid', 1);
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction('kv', mode === 'get' ? 'readonly' : 'readwrite');
    const request = mode === 'get' ? tx.objectStore('kv').get(key) : tx.objectStore('kv').put(value, key);
    tx.oncomplete = () => { db.close(); resolve(request.result); };
    tx.onerror = () => reject(tx.error);
  };
});
`;

// Page text: waits for the sign-in page's "Continue locally" and presses it.
export const PRESS_CONTINUE_LOCALLY = `
await until(() => document.querySelector('.local-block .btn'), 'the Continue locally button');
document.querySelector('.local-block .btn').click();
`;
