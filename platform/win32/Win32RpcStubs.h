// The generated stubs of the control channel's interfaces, as the Windows RPC port reaches them: the server
// interface of a portable description (whose procedures the server stubs then call), and a call of a
// procedure through its client stub.
#pragma once

#include "platform/Rpc.h"
#include "platform/win32/Windows.h"

#include <rpc.h>

namespace kdx::win32
{

// The generated server interface for the description; null for an interface the stubs do not know.
RPC_IF_HANDLE ServerInterfaceSpec(const RpcInterface& rpcInterface);
// The same, and from now on the stubs call the interface's procedures in serverInterface's table.
RPC_IF_HANDLE ServeInterface(const RpcServerInterface& serverInterface);

// Procedure opnum through its client stub, with the frame's arguments. Raises what the stub raises.
RpcStatus CallClientStub(RPC_BINDING_HANDLE binding, const RpcInterface& rpcInterface, uint32_t opnum,
                         const RpcCallFrame& frame);

} // namespace kdx::win32
