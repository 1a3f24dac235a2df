const links = [
  ['https://example.com/blank', '_blank'], ['https://example.com/plain', ''],
  ['mailto:someone@example.com', ''], ['file:///etc/passwd', '_blank']];
links.forEach(([href, target], i) => {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = 'link ' + i;
  a.style.cssText = `position:fixed;left:100px;top:${100 + i * 150}px;width:400px;height:100px;display:block;background:#fff`;
  document.body.appendChild(a);
});
let clicks = 0;
window.addEventListener('click', () => clicks++, true);
window.open('https://example.com/script');
for (let i = 0; i < 200 && clicks < 4; i++) await new Promise((f) => setTimeout(f, 50));
await new Promise((f) => setTimeout(f, 1500));
return { clicks, href: location.href };
