/** The heading of the onboarding screens, with an optional line below it. */
export function BrandHeader({ line }: { line: string }) {
  return (
    <header className="brand">
      <h1 className="brand__name">hushlane</h1>
      <p className="brand__line">{line}</p>
    </header>
  );
}
