/*
 * Hands control to mcp_main and returns its result as the process's exit status.
 */
#include "mcp_server/server.h"

int main() {
  return quorl::mcp::mcp_main();
}
