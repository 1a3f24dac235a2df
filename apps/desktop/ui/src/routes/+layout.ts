// The interface runs only in the desktop window: no server rendering, no prerendered pages.
export const ssr = false;
export const prerender = false;
