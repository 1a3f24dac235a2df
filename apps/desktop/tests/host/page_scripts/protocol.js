const T = window.__TARVIO__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const r = {};
r.nope = await settle(T.invoke('nope'));
r.empty = await settle(T.invoke(''));
r.saveBufferMissing = await settle(T.invoke('save_buffer', {}));
r.saveBufferNegative = await settle(T.invoke('save_buffer', { seconds: -1 }));
r.tokens = await settle(T.invoke('get_stored_tokens'));
r.acl = await settle(T.invoke('plugin:window|set_title', { label: 'main', value: 'x' }));
r.aclExit = await settle(T.invoke('plugin:process|exit', { code: 0 }));
r.version = await settle(T.invoke('plugin:app|version'));
r.unsupported = await settle(T.invoke('plugin:menu|new', {}));
const call = async (headers) => {
  const res = await fetch('tarvio://localhost/__ipc/store_tokens', {
    method: 'POST', headers: Object.assign({ 'Content-Type': 'application/json' }, headers),
    body: JSON.stringify({ token: 'stolen', refreshToken: 'stolen' })
  });
  return res.status;
};
r.wrongKeyStatus = await call({ 'X-Tarvio-Key': 'not-the-key' });
r.noKeyStatus = await call({});
r.tokensAfterForeignCalls = await settle(T.invoke('get_stored_tokens'));
const frame = document.createElement('iframe');
document.body.appendChild(frame);
r.subframeBridge = typeof frame.contentWindow.__TARVIO__;
r.inlineScriptRan = window.inlineScriptRan === true;
r.appScriptRan = window.appScriptRan === true;
const injected = document.createElement('script');
injected.textContent = 'window.unhashedInlineRan = true;';
document.body.appendChild(injected);
r.unhashedInlineRan = window.unhashedInlineRan === true;
let got = null;
const unlisten = await T.listen('fixture-event', (e) => { got = e; });
await T.invoke('plugin:event|emit', { event: 'fixture-event', payload: { n: 1 } });
for (let i = 0; i < 50 && !got; i++) await new Promise((f) => setTimeout(f, 20));
r.event = got && { event: got.event, payload: got.payload };
unlisten();
got = null;
await T.invoke('plugin:event|emit', { event: 'fixture-event', payload: { n: 2 } });
await new Promise((f) => setTimeout(f, 200));
r.afterUnlisten = got;
for (const target of ['https://example.com/', 'data:text/html,<p>x</p>', 'file:///etc/passwd']) {
  location.href = target;
  await new Promise((f) => setTimeout(f, 300));
}
r.stillHere = location.href;
r.csp = (await fetch('/')).headers.get('Content-Security-Policy');
r.mediaOrigin = new URL(T.convertFileSrc('/x')).origin;
return r;
