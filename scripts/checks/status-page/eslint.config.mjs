// The status page's script runs in the browser; the check beside this file in Node.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/'] },
  js.configs.recommended,
  {
    files: ['admin/web/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
    rules: {
      // Text from players goes in as text only.
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: 'insert text with textContent' },
        { property: 'outerHTML', message: 'insert text with textContent' },
        { property: 'insertAdjacentHTML', message: 'insert text with textContent' },
      ],
      'no-restricted-globals': ['error', 'eval'],
      'no-implied-eval': 'error',
      eqeqeq: 'error',
      'prefer-const': 'error',
      'no-var': 'error',
    },
  },
  {
    files: ['scripts/checks/status-page/**/*.mjs'],
    // Functions it hands to page.evaluate run in the page.
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: { eqeqeq: 'error', 'prefer-const': 'error', 'no-var': 'error' },
  },
];
