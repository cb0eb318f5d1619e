/** The Earth texture shipped with the page (vite.config.ts points it at three-globe's image). */
declare module "globe-earth-texture" {
  const url: string;
  export default url;
}
