#pragma once
// One place that pulls in Asio with coroutine support and names the types the app uses.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tessellon {

namespace asio = boost::asio;
using boost::system::error_code;
using Executor = asio::any_io_executor;

template <class T = void>
using Task = asio::awaitable<T>;

// The default completion token of awaited operations inside tasks, returning errors as values.
inline constexpr auto use_task = asio::use_awaitable;

}  // namespace tessellon
