const input = document.createElement('input');
input.value = 'some text';
input.style.cssText = 'position:fixed;left:100px;top:600px;width:300px;height:40px';
document.body.appendChild(input);
// The test ends with a left click once it has looked for the menus.
const seen = [];
document.addEventListener('contextmenu', (e) => seen.push(e.target.tagName));
document.addEventListener('mousedown', (e) => e.button === 0 && seen.push('click'));
const done = () => seen.includes('BODY') && seen.at(-1) === 'click';
for (let i = 0; i < 900 && !done(); i++) await new Promise((f) => setTimeout(f, 100));
return { seen, path: location.pathname };
