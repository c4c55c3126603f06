// Builds the browser application into the served folder (../www). The server
// serves www/ under /static/ and renders www/index.html as its index template.
import { defineConfig } from "vite";

export default defineConfig({
  root: __dirname,
  base: "/static/",
  publicDir: "public",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  // The data feeds' worker is a module worker, bundled on its own.
  worker: { format: "es" },
  build: {
    outDir: "../www",
    // www/ may hold other served files; the build sweeps only www/assets first.
    emptyOutDir: false,
    assetsDir: "assets",
    target: "es2020",
    sourcemap: false,
    chunkSizeWarningLimit: 800,
  },
});
