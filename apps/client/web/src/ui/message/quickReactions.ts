/** The emoji offered by the reaction picker, in the order shown. */
export const QUICK_REACTIONS: readonly string[] = ["👍", "❤️", "😂", "😮", "😢", "🎉"];
