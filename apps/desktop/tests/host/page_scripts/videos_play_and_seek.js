// Given: paths (the videos to play), refused (files the page may not have).
const once = (el, name, ms) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject('timeout waiting for ' + name), ms);
  el.addEventListener(name, () => { clearTimeout(timer); resolve(); }, { once: true });
  el.addEventListener('error', () => { clearTimeout(timer); reject('media error ' + (el.error && el.error.code)); }, { once: true });
});
const results = [];
for (const path of paths) {
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  document.body.appendChild(video);
  const r = { url: window.__TARVIO__.convertFileSrc(path) };
  try {
    video.src = r.url;
    await once(video, 'loadedmetadata', 15000);
    r.duration = video.duration;
    await video.play();
    for (let i = 0; i < 100 && video.currentTime < 0.5; i++) await new Promise((f) => setTimeout(f, 50));
    r.advanced = video.currentTime >= 0.5;
    video.pause();
    const seeked = once(video, 'seeked', 15000);
    video.currentTime = 7;
    await seeked;
    r.afterSeek = video.currentTime;
  } catch (e) { r.error = String(e); }
  video.remove();
  results.push(r);
}
const tryLoad = async (url) => {
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  video.src = url;
  try { await once(video, 'loadedmetadata', 10000); return 'loaded'; } catch (e) { return String(e); } finally { video.remove(); }
};
await window.__TARVIO__.invoke('store_tokens', { token: 't', refreshToken: 'r' });
const refusals = [];
for (const path of refused) refusals.push(await tryLoad(window.__TARVIO__.convertFileSrc(path)));
const good = window.__TARVIO__.convertFileSrc(paths[0]);
const parts = good.split('/');
parts[3] = parts[3].replace(/^./, (c) => (c === 'a' ? 'b' : 'a'));
refusals.push(await tryLoad(parts.join('/')));
return { results, refusals };
