await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
await new Promise((f) => setTimeout(f, 500));
return document.getElementById('status').textContent;
