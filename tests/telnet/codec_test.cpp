// The telnet codec both ends of a network line use: what it answers to each request by its table
// of options, how it takes a stream apart (in any pieces), and a client and a server that settle
// their options without echoing each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telnet/telnet.h"

namespace {

using namespace telnet;

std::string Bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The client's table: binary and no go-ahead both ways, COM-PORT-OPTION on our side only.
constexpr Option kClient[] = {
    {kBinary, true, true}, {kSuppressGoAhead, true, true}, {kComPort, true, false}};
// The server's: the COM port option either way.
constexpr Option kServer[] = {
    {kBinary, true, true}, {kSuppressGoAhead, true, true}, {kComPort, true, true}};

// One end: what the codec hands over, recorded.
class End final : public Codec::Handler {
public:
    explicit End(std::span<const Option> options) : codec(options, *this) {}

    void Deliver(uint8_t byte) override { data += static_cast<char>(byte); }
    void Send(const uint8_t* bytes, std::size_t n) override {
        sent.append(reinterpret_cast<const char*>(bytes), n);
    }
    void Subnegotiation(const uint8_t* bytes, std::size_t n) override {
        subs.emplace_back(reinterpret_cast<const char*>(bytes), n);
    }
    void Negotiated(uint8_t option, Side side, bool on) override {
        told.push_back({option, side, on});
    }
    void Take(const std::string& s) {
        codec.Take(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }

    struct Told {
        uint8_t option;
        Side side;
        bool on;
        bool operator==(const Told&) const = default;
    };
    Codec codec;
    std::string data, sent;
    std::vector<std::string> subs;
    std::vector<Told> told;
};

// What the peer says, and what this end answers: a change of state is answered unless it answers
// our own request; an option this end does not support on that side is refused; a request for
// the state already in force is not answered again (no echo between two ends).
TEST(TelnetCodec, AnswersRequestsByItsTableOfOptions) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> asked;  // this end's requests first (verb, option)
        std::string peer;
        std::string answer;
        bool comPortOurs;  // COM-PORT-OPTION in force on our side afterwards
    } cases[] = {
        {"unknown option offered and asked",
         {},
         Bytes({kIAC, kWILL, 99, kIAC, kDO, 99}),
         Bytes({kIAC, kDONT, 99, kIAC, kWONT, 99}),
         false},
        {"unknown option refused: nothing to say",
         {},
         Bytes({kIAC, kWONT, 99, kIAC, kDONT, 99}),
         "",
         false},
        {"asked for once, agreed once",
         {},
         Bytes({kIAC, kDO, kSuppressGoAhead, kIAC, kDO, kSuppressGoAhead}),
         Bytes({kIAC, kWILL, kSuppressGoAhead}),
         false},
        {"our request agreed: no answer",
         {{kWILL, kComPort}},
         Bytes({kIAC, kDO, kComPort}),
         "",
         true},
        {"our request refused: no answer",
         {{kWILL, kComPort}},
         Bytes({kIAC, kDONT, kComPort}),
         "",
         false},
        {"the peer may not do what only we do",
         {},
         Bytes({kIAC, kWILL, kComPort}),
         Bytes({kIAC, kDONT, kComPort}),
         false},
        {"the peer stops: acknowledged",
         {{kDO, kBinary}},
         Bytes({kIAC, kWILL, kBinary, kIAC, kWONT, kBinary}),
         Bytes({kIAC, kDONT, kBinary}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        End end(kClient);
        for (auto [verb, option] : c.asked)
            end.codec.Request(static_cast<uint8_t>(verb), static_cast<uint8_t>(option));
        end.sent.clear();
        end.Take(c.peer);
        EXPECT_EQ(end.sent, c.answer);
        EXPECT_EQ(end.codec.On(kComPort, Side::Us), c.comPortOurs);
        EXPECT_EQ(end.data, "");
    }
    End end(kClient);
    end.codec.Request(kWILL, kComPort);
    end.Take(Bytes({kIAC, kDONT, kComPort}));
    ASSERT_EQ(end.told.size(), 1u);
    EXPECT_EQ(end.told[0], (End::Told{kComPort, Side::Us, false}));  // refused: the owner is told
}

// Data, commands and subnegotiations taken apart, whatever pieces the stream comes in.
TEST(TelnetCodec, TakesTheStreamApartInAnyPieces) {
    const std::string stream =
        "a" + Bytes({kIAC, kIAC}) + "b" + Bytes({kIAC, kNOP}) +
        Bytes({kIAC, kSB, kComPort, 101, 0x00, kIAC, kIAC, 0x25, 0x80, kIAC, kSE}) +  // IAC doubled
        Bytes({kIAC, kSB, kComPort, 106}) + std::string(100, 'g') +
        Bytes({kIAC, kSE}) +  // too long
        Bytes(
            {kIAC, kSB, kComPort, 106, 0x08, kIAC, kWILL, 99}) +  // broken off: the command counts
        "c" +
        Bytes({kIAC, kSE}) + "d";  // a stray SE
    const std::string data =
        "a\xff"
        "bcd";
    const std::vector<std::string> subs = {Bytes({kComPort, 101, 0x00, kIAC, 0x25, 0x80})};
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        SCOPED_TRACE(piece);
        End end(kServer);
        for (std::size_t at = 0; at < stream.size(); at += piece)
            end.Take(stream.substr(at, piece));
        EXPECT_EQ(end.data, data);
        EXPECT_EQ(end.subs, subs);
        EXPECT_EQ(end.sent, Bytes({kIAC, kDONT, 99}));
    }
}

// What the Put functions build reads back through a codec unchanged.
TEST(TelnetCodec, WhatIsPutReadsBack) {
    std::string out;
    for (int b : {0x00, 0x41, 0xFF, 0xF0, 0xFF}) PutData(out, static_cast<uint8_t>(b));
    PutSub(out, kComPort, kSetBaudRate, {0x00, 0xFF, 0x4B, 0x00});
    PutCommand(out, kDO, 99);
    EXPECT_EQ(out,
              Bytes({0x00, 0x41, kIAC, kIAC, 0xF0, kIAC, kIAC, kIAC, kSB, kComPort, kSetBaudRate,
                     0x00, kIAC, kIAC, 0x4B, 0x00, kIAC, kSE,  kIAC, kDO, 99}));
    End end(kServer);
    end.Take(out);
    EXPECT_EQ(end.data, Bytes({0x00, 0x41, 0xFF, 0xF0, 0xFF}));
    EXPECT_EQ(end.subs,
              std::vector<std::string>{Bytes({kComPort, kSetBaudRate, 0x00, 0xFF, 0x4B, 0x00})});
    EXPECT_EQ(end.sent, Bytes({kIAC, kWONT, 99}));
}

// A client and a server, each opening with its requests, settle: binary both ways and the COM
// port option on, and then they fall silent.
TEST(TelnetCodec, ClientAndServerSettleAndFallSilent) {
    End client(kClient), server(kServer);
    client.codec.Request(kWILL, kComPort);
    client.codec.Request(kWILL, kBinary);
    client.codec.Request(kDO, kBinary);
    server.codec.Request(kWILL, kBinary);
    server.codec.Request(kDO, kBinary);
    server.codec.Request(kDO, kComPort);
    server.Take(Bytes({kIAC, kDO, kSuppressGoAhead}));  // one more request, from outside
    int rounds = 0;
    while (!client.sent.empty() || !server.sent.empty()) {
        ASSERT_LT(++rounds, 10) << "the two ends keep answering each other";
        std::string toServer = std::move(client.sent), toClient = std::move(server.sent);
        client.sent.clear();
        server.sent.clear();
        server.Take(toServer);
        client.Take(toClient);
    }
    for (const End* end : {&client, &server}) {
        EXPECT_TRUE(end->codec.On(kBinary, Side::Us));
        EXPECT_TRUE(end->codec.On(kBinary, Side::Peer));
    }
    EXPECT_TRUE(client.codec.On(kComPort, Side::Us));
    EXPECT_TRUE(server.codec.On(kComPort, Side::Peer));
    EXPECT_TRUE(server.codec.On(kSuppressGoAhead, Side::Us));
}

}  // namespace
