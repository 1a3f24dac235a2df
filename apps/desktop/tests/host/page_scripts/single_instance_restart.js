const runs = Number(localStorage.getItem('runs') || '0') + 1;
localStorage.setItem('runs', String(runs));
if (runs === 1) await window.__TARVIO__.invoke('plugin:process|restart');
return runs;
