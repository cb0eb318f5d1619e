/** Reloads the page, so the guard decides the screen again (tests replace `reload`). */
export const pageReload = {
  reload(): void {
    window.location.reload();
  },
};
