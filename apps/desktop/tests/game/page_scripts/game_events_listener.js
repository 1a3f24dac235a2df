const seen = [];
const names = ['game-process-changed', 'session-segment-started', 'session-segment-ended'];
for (const name of names) {
  await window.__TARVIO__.listen(name, (e) => seen.push({ event: e.event, payload: e.payload }));
}
const count = (name) => seen.filter((e) => e.event === name).length;
async function until(test, ms) {
  for (const end = Date.now() + ms; Date.now() < end && !(await test()); ) {
    await new Promise((r) => setTimeout(r, 50));
  }
}
// The test writes the fight line by line; the page tells it where it is by changing a setting.
const tell = (word) => window.__TARVIO__.invoke('set_act_ws_url', { url: 'ws://127.0.0.1:9/' + word });
await until(async () => (await window.__TARVIO__.invoke('get_act_status')).log_file?.endsWith('Network_1.log'), 30000);
await tell('listening');
await until(() => count('session-segment-started') > 0, 30000);
await tell('fight-started');
await until(() => count('session-segment-ended') > 0, 30000);
await tell('fight-ended');
await until(() => count('game-process-changed') >= 2, 40000);
// Key order as the page sees it (the result channel itself does not keep it).
return JSON.stringify(seen);
