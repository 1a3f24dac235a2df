import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// TARVIO_UI_OUT lets a test build go elsewhere without touching the build the executable embeds.
const out = process.env.TARVIO_UI_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({
      pages: out,
      assets: out,
      fallback: 'index.html',
      precompress: false,
      strict: true
    })
  }
};

export default config;
