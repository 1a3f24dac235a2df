// The watcher reports after its first check; listen only after that.
await new Promise((f) => setTimeout(f, 1500));
const got = [];
await window.__TARVIO__.listen('game-process-changed', (e) => got.push(e.payload));
for (let i = 0; i < 40 && got.length === 0; i++) await new Promise((f) => setTimeout(f, 50));
return got;
