history.pushState({}, '', '/first');
history.pushState({}, '', '/second');
history.back();
for (let i = 0; i < 100 && location.pathname !== '/first'; i++) await new Promise((f) => setTimeout(f, 50));
window.mouseButtons = [];
for (let i = 0; i < 150 && window.mouseButtons.length < 1; i++) await new Promise((f) => setTimeout(f, 100));
await new Promise((f) => setTimeout(f, 800));
return { path: location.pathname, buttons: window.mouseButtons };
