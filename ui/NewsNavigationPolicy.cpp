/*
 * Sorts the addresses the news view wants to visit into load, refuse, import or open elsewhere.
 * Both decisions take the address apart first and then compare its origin with the configured
 * sites. Those are parsed again on each call, so a site whose own address does not parse matches
 * nothing. What no rule accepts falls through to refuse or ignore, and no state is kept between
 * calls.
 */
#include "ui/NewsNavigationPolicy.h"

namespace NewsNavigationPolicy
{
namespace
{
bool isPlainHostCharacter(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Characters that a browser sends escaped; seen raw, the address was not made by one.
bool isRefusedCharacter(juce::juce_wchar c)
{
    // The range test drops blanks, control characters and everything from 0x7f up, so an
    // international host name passes only in its ASCII form.
    return c <= 0x20 || c >= 0x7f || juce::String("\"'<>\\^`{|}").containsChar(c);
}

// What an address handed to another program may hold: letters, digits and the few marks of plain
// addresses.
bool isPlainAddress(const juce::String& address)
{
    return address.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#%=&+,");
}

// The added slash keeps the match to whole path elements: "/player" and "/player/x" lie under
// "/player", "/players" does not.
bool isUnderPath(const juce::String& path, const juce::String& prefix)
{
    return path == prefix || path.startsWith(prefix + "/");
}
} // namespace

std::optional<WebAddress> parse(const juce::String& address)
{
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
        if (isRefusedCharacter(*p))
            return std::nullopt;

    // A missing "://" gives -1 and an empty scheme gives 0; neither is an address.
    const int schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0)
        return std::nullopt;

    WebAddress result;
    result.scheme = address.substring(0, schemeEnd).toLowerCase();
    if (result.scheme != "http" && result.scheme != "https")
        return std::nullopt;

    const auto rest = address.substring(schemeEnd + 3);
    const int authorityEnd = rest.indexOfAnyOf("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring(0, authorityEnd);
    auto remainder = authorityEnd < 0 ? juce::String() : rest.substring(authorityEnd);

    if (authority.containsChar('@'))
        return std::nullopt;

    auto host = authority;
    result.port = result.scheme == "https" ? 443 : 80;
    if (authority.containsChar(':'))
    {
        host = authority.upToFirstOccurrenceOf(":", false, false);
        const auto port = authority.fromFirstOccurrenceOf(":", false, false);
        // Five digits at most keep getIntValue from overflowing; the range test below then drops 0
        // and 65536 to 99999. "host:" with nothing after the colon fails here too.
        if (port.isEmpty() || !port.containsOnly("0123456789") || port.length() > 5)
            return std::nullopt;
        result.port = port.getIntValue();
        if (result.port < 1 || result.port > 65535)
            return std::nullopt;
    }

    result.host = host.toLowerCase();
    if (result.host.isEmpty() || result.host.startsWithChar('.') || result.host.startsWithChar('-'))
        return std::nullopt;
    // The host is in lower case by now, so the character test needs to know small letters only.
    for (auto p = result.host.getCharPointer(); !p.isEmpty(); ++p)
        if (!isPlainHostCharacter(*p))
            return std::nullopt;

    result.path = remainder.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (result.path.isEmpty())
        result.path = "/";
    // Each element is unescaped once before the test, so "%2e%2e" is caught as ".." and "a%2Fb" as
    // a hidden slash. The stored path keeps its escapes.
    for (const auto& element : juce::StringArray::fromTokens(result.path, "/", ""))
    {
        const auto decoded = juce::URL::removeEscapeChars(element);
        if (decoded == "." || decoded == ".." || decoded.containsAnyOf("/\\"))
            return std::nullopt;
    }
    return result;
}

Sites Sites::from(const ServerEndpoints& endpoints)
{
    // The values go to the members of Sites by position, so this order must follow their
    // declaration.
    return {endpoints.makerSiteUrl, endpoints.serverBaseUrl, endpoints.audioPlayerUrl, endpoints.videoPlayerUrl};
}

Navigation decideNavigation(const juce::String& address, const Sites& sites)
{
    // This address would not parse, so it is let through before parsing.
    if (address == "about:blank")
        return Navigation::load;

    const auto target = parse(address);
    if (!target)
        return Navigation::refuse;

    const auto maker = parse(sites.makerSiteUrl);
    const auto service = parse(sites.serverBaseUrl);
    const bool fromMaker = maker && target->hasOrigin(*maker);

    // Comes before the page rules: a ".zip" on the maker's site is imported instead of loaded, and
    // one on a foreign origin is refused even under "/player". Only the path counts, so
    // "/a.zip?v=2" is a bundle and "/a?f=b.zip" is not.
    if (target->path.endsWithIgnoreCase(".zip"))
        return fromMaker || (service && target->hasOrigin(*service)) ? Navigation::importBundle : Navigation::refuse;

    if (fromMaker)
        return Navigation::load;

    const auto audio = parse(sites.audioPlayerUrl);
    if (audio && target->hasOrigin(*audio) && isUnderPath(target->path, "/player"))
        return Navigation::load;

    const auto video = parse(sites.videoPlayerUrl);
    if (video && target->hasOrigin(*video) && isUnderPath(target->path, "/embed"))
        return Navigation::load;

    return Navigation::refuse;
}

NewWindow decideNewWindow(const juce::String& address, const Sites& sites)
{
    // "about:blank" has no exception here: it does not parse, so such a window is ignored.
    const auto target = parse(address);
    if (!target)
        return NewWindow::ignore;

    const auto maker = parse(sites.makerSiteUrl);
    if (maker && target->hasOrigin(*maker))
        return NewWindow::openHere;

    const auto audio = parse(sites.audioPlayerUrl);
    // The whole address, query and fragment included, must be plain before it leaves the program.
    if (audio && target->hasOrigin(*audio) && isUnderPath(target->path, "/player") && isPlainAddress(address))
        return NewWindow::openInSystemBrowser;

    return NewWindow::ignore;
}
} // namespace NewsNavigationPolicy
