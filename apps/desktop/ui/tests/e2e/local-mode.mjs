// Helpers the browser cases share for local mode: the page's local store and "Continue locally".

/** Where the local document lives in the local store. */
export const LOCAL_DB_KEY = 'tarvio.localRaid.db.v1';

// Runs in the page: reads or writes one entry of the local store "kv".
export function pageKv([mode, key, value]) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('tarvio.localRaid', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('kv', mode === 'get' ? 'readonly' : 'readwrite');
      const store = tx.objectStore('kv');
      const request = mode === 'get' ? store.get(key) : store.put(value, key);
      tx.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

/** The local document the page has stored. */
export async function readLocalDocument(page) {
  return JSON.parse(await page.evaluate(pageKv, ['get', LOCAL_DB_KEY]));
}

/** From the sign-in page into local mode; resolves once the page has gone home. */
export async function continueLocally(page, siteUrl) {
  await page.waitForSelector('.login-form');
  await page.locator('.local-block .btn', { hasText: 'Continue locally' }).click();
  await page.waitForURL(siteUrl + '/');
}
