document.getElementById('bar').addEventListener('mousedown', () =>
    window.__TARVIO__.invoke('plugin:window|start_dragging', { label: 'main' }));
await new Promise((f) => setTimeout(f, 60000));
