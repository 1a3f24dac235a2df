const runs = Number(localStorage.getItem('runs') || '0') + 1;
localStorage.setItem('runs', String(runs));
if (runs === 1) {
    await window.__TARVIO__.invoke('plugin:process|restart');
    return 'not restarted';
}
return { runs, mediaPort: Number(new URL(window.__TARVIO__.convertFileSrc('/x')).port) };
