// Checks for real faults in the interface's code: unused names, undefined names in plain
// JavaScript, and Svelte's own checks. The layout is prettier's business, not eslint's.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';

import svelteConfig from './svelte.config.js';

export default defineConfig(
  { ignores: ['build/', 'build-window/', '.svelte-kit/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  ts.configs.recommended,
  svelte.configs.recommended,
  {
    // The page runs in the web view; the tests, benchmarks and scripts run in Node and hand
    // functions to the page.
    languageOptions: { globals: { ...globals.browser, ...globals.node } }
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts', '**/*.svelte.js'],
    languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig } }
  },
  {
    rules: {
      // A leading underscore marks a name left unused on purpose (a field taken out of a copy).
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true }],
      // A caught failure becomes the message the user reads; nothing shows the cause.
      'preserve-caught-error': 'off',
      // The page is served from the root of its own origin, with no base path to resolve.
      'svelte/no-navigation-without-resolve': 'off',
      // Plain Set and URL values are built and then put into state whole, or are bookkeeping no view reads.
      'svelte/prefer-svelte-reactivity': 'off'
    }
  },
  {
    // Svelte's own rule takes the place of this one in components and rune modules.
    files: ['**/*.ts', '**/*.js', '**/*.mjs'],
    ignores: ['**/*.svelte.ts', '**/*.svelte.js'],
    // A timer or store that a callback declared above it refers to is assigned once, after it.
    rules: { 'prefer-const': ['error', { ignoreReadBeforeAssign: true }] }
  }
);
