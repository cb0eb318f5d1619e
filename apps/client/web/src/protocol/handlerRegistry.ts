import type { MessagingContext } from "./messagingContext";
import type { PeerMessageMap, RoutedType } from "./peerMessages";

/**
 * The owner of one message type: called with the checked message after the dispatcher's checks.
 * Handlers that await native commands return their promise, so that a failure inside reaches the
 * dispatcher, which logs it and counts it in "webrtc.handler_failed".
 */
export type PeerMessageHandler<T extends RoutedType> = (
  context: MessagingContext,
  peerId: string,
  message: PeerMessageMap[T],
) => void | Promise<void>;

type AnyHandler = (
  context: MessagingContext,
  peerId: string,
  message: unknown,
) => void | Promise<void>;

/**
 * The owners of the routed message types. Each feature registers the types it owns; a type whose
 * owner is not registered is checked and then goes nowhere.
 */
export class PeerMessageHandlers {
  private readonly table = new Map<RoutedType, AnyHandler>();

  /** Makes `handler` the owner of `type`; answers the action that removes it again. */
  register<T extends RoutedType>(type: T, handler: PeerMessageHandler<T>): () => void {
    const stored = handler as AnyHandler;
    this.table.set(type, stored);
    return () => {
      if (this.table.get(type) === stored) this.table.delete(type);
    };
  }

  has(type: RoutedType): boolean {
    return this.table.has(type);
  }

  /**
   * Hands a message that passed the checks of `type` to its owner, if one is registered.
   * `message` must be the checked form of that type.
   */
  deliver(
    type: RoutedType,
    context: MessagingContext,
    peerId: string,
    message: unknown,
  ): void | Promise<void> {
    return this.table.get(type)?.(context, peerId, message);
  }
}
