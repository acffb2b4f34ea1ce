/*
 * Compiles script text into a tree of nodes in one recursive-descent pass over the scanner. Text
 * outside the script brackets becomes constants; inside them expression(), primary() and the
 * operator loops call one another for nested parts. Names get frame slots in the layout of the
 * enclosing function as they are read, while global slots and read forms are filled in after the
 * last block, when every top-level name is known. Side tables keep raw pointers to nodes, so a
 * registered node must end up in the finished tree.
 */
#include "compiler.hpp"

#include <atomic>
#include <unordered_map>

#include "kw/script/registry.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/utf.hpp"
#include "lexer.hpp"
#include "paths.hpp"
#include "script_errors.hpp"

namespace kw::script {

using kw::values::asciiUpper;
using kw::values::KwError;
using kw::values::Value;

namespace {

// Gives each compiled script its own number, from whichever thread it is compiled on; codeValue()
// stores it so that a function value can name its script.
std::atomic<uint64_t> gNextSerial{1};

std::u16string quoted(std::u16string_view s) { return u"\"" + std::u16string(s) + u"\""; }

bool isOperatorChar(char16_t c) {
    switch (c) {
        case u'!':
        case u'#':
        case u'%':
        case u'&':
        case u'*':
        case u'+':
        case u'-':
        case u'/':
        case u':':
        case u'\\':
        case u'^':
        case u'|':
        case u'<':
        case u'=':
        case u'>': return true;
        default: return false;
    }
}

// These form an assignment when "=" follows, as in := or +=. The characters < > = and ! are left
// out, so <=, >= and != reach the comparison branch of midLevel().
bool isAssignChar(char16_t c) {
    switch (c) {
        case u'%':
        case u'&':
        case u'*':
        case u'+':
        case u'-':
        case u'/':
        case u':':
        case u'\\':
        case u'^':
        case u'|': return true;
        default: return false;
    }
}

// Compares exactly, so the word must already be upper-cased; the same holds for isNamespaceWord().
bool isNewType(std::u16string_view w) {
    static constexpr std::u16string_view kTypes[] = {u"ARRAY",    u"RECORD",  u"DATASET", u"STREAM",     u"BYTESTREAM",
                                                     u"INTEGER",  u"INT",     u"INT32",   u"LARGEINT",   u"INT64",
                                                     u"DATETIME", u"DATE",    u"TIME",    u"FLOAT",      u"DOUBLE",
                                                     u"CURRENCY", u"BOOLEAN", u"BOOL",    u"WIDESTRING", u"TEXT"};
    for (auto t : kTypes)
        if (w == t) return true;
    return false;
}

bool isNamespaceWord(std::u16string_view w) {
    return w == u"REQUEST" || w == u"RESPONSE" || w == u"SESSION" || w == u"QUERY" || w == u"INPUT" || w == u"CLIENT" ||
           w == u"SERVER";
}

bool isTextConstant(const NodePtr& n) { return n && n->kind == NodeKind::Constant && n->value.isText(); }

// Also serves as the test for an opening bracket, since 0 means that the character opens nothing.
// The word BEGIN is tested separately by the callers.
char16_t closingFor(char16_t open) {
    switch (open) {
        case u'(': return u')';
        case u'[': return u']';
        case u'{': return u'}';
        default: return 0;
    }
}

// Holds the state of one compilation. It serves a single compile() call, which moves script_ out,
// and it keeps the options by reference, so they must outlive it.
class Compiler {
public:
    Compiler(std::u16string_view text, const CompileOptions& options)
        : sc_(text, options.scriptOpen, options.scriptClose), opt_(options) {
        script_ = std::make_shared<CompiledScript>();
        script_->serial = gNextSerial.fetch_add(1);
        // Needs script_ to exist already. This bottom layout belongs to the top level and is not
        // closed, because compile() reads its names at the end.
        openLayout();
    }

    // script: literal text segments and code blocks, in text order.
    std::shared_ptr<CompiledScript> compile() {
        while (!sc_.atEnd()) {
            std::u16string literal;
            bool open = sc_.literalUntilOpen(literal);
            if (!literal.empty()) script_->elements.push_back(constant(Value::Text(std::move(literal))));
            if (!open) break;
            sc_.advance(2);
            if (NodePtr block = codeBlock()) script_->elements.push_back(std::move(block));
        }
        // Every top-level name is known now: each named node learns its global slot.
        const auto& globals = layouts_.front().slots;
        // A name used inside a function gets a global slot as well when the top level uses the
        // same name, even further down in the text. A name known only inside functions keeps the
        // globalSlot its node started with.
        for (Node* n : namedNodes_) {
            auto it = globals.find(n->upper);
            if (it != globals.end()) n->globalSlot = int32_t(it->second);
        }
        markReadForms();
        return std::move(script_);
    }

    uint32_t row() const { return sc_.row(); }
    uint32_t col() const { return sc_.col(); }

private:
    // Chooses how a node can be read from the node and its base alone. For example $a.3 has
    // constIndex 3 and a variable as base, so it is an Element, while $a.name has constIndex -1
    // and is General.
    static ReadForm readFormOf(const Node& n) {
        if (n.kind == NodeKind::Constant) return ReadForm::Constant;
        // A name with brackets is a call when it holds a script function (the usual
        // case), which a plain read cannot make.
        if (n.kind == NodeKind::Variable && !n.isNamespace && !n.brackets && !n.hasParams) return ReadForm::Variable;
        const Node* base = n.base;
        if (n.kind == NodeKind::Operation && n.constIndex >= 0 && n.constPath && base &&
            base->kind == NodeKind::Variable && !base->hasParams && !base->isNamespace)
            return ReadForm::Element;
        return ReadForm::General;
    }
    // Whether an operation is a binary operator on two operands that read without
    // running anything.
    static bool plainOperandsOf(const Node& n) {
        // A sign or NOT has no left operand and is refused here, as is an operation with NULL on
        // either side.
        if (n.kind != NodeKind::Operation || !n.x || !n.y) return false;
        if (n.op == Op::Property || n.op == Op::New || n.op == Op::Unknown) return false;
        return readFormOf(*n.x) != ReadForm::General && readFormOf(*n.y) != ReadForm::General;
    }
    // Every node of the finished tree (function bodies and CODE included) learns its
    // ReadForm.
    void markReadForms() {
        std::vector<Node*> stack;
        for (const NodePtr& e : script_->elements)
            if (e) stack.push_back(e.get());
        // The visiting order does not matter, because both tests work from the nodes' structure
        // and not from marks set earlier. The base pointer is not followed, since that node is
        // reached through x anyway.
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            n->readForm = readFormOf(*n);
            n->plainOperands = plainOperandsOf(*n);
            for (const NodePtr* c : {&n->x, &n->y, &n->cond, &n->a, &n->b})
                if (*c) stack.push_back(c->get());
            for (const NodePtr& c : n->items)
                if (c) stack.push_back(c.get());
            for (const NamedArg& c : n->named)
                if (c.value) stack.push_back(c.value.get());
        }
    }

    // Counts one level of nesting for the lifetime of a grammar rule.
    struct DepthGuard {
        // If the limit is hit, the constructor throws and its destructor does not run, so depth_
        // stays one too high. That does no harm because the error ends the whole compilation;
        // catching it inside the grammar would need a correction.
        explicit DepthGuard(Compiler& c) : c(c) {
            if (++c.depth_ > kMaxNestingDepth) raiseScript(u"Maximum nesting depth exceeded.");
        }
        ~DepthGuard() { --c.depth_; }
        Compiler& c;
    };

    // Stamps the scanner's present position, so the moment of the call decides what the node
    // points at. The operator loops call it after reading the operator and the white space, which
    // places the node at its right operand.
    NodePtr node(NodeKind kind) {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->row = sc_.row();
        n->col = sc_.col();
        return n;
    }
    // Records no position, and the node does not pass through done(), so it keeps the depth that
    // Node starts with.
    NodePtr constant(Value v) {
        auto n = std::make_unique<Node>();
        n->kind = NodeKind::Constant;
        n->value = std::move(v);
        return n;
    }
    void here(Node& n) {
        n.row = sc_.row();
        n.col = sc_.col();
    }
    // Completes a node: its subtree height must stay within the nesting limit, which
    // also bounds the executor's recursion over it.
    NodePtr done(NodePtr n) {
        // All children must be attached before this call, or their height is not counted.
        // DepthGuard alone would not do: 1 + 1 + 1 is built by a loop at one recursion level, yet
        // each operator puts the tree so far under a new node and makes it one level higher.
        uint32_t h = 0;
        auto take = [&](const NodePtr& c) {
            if (c && c->depth > h) h = c->depth;
        };
        take(n->x);
        take(n->y);
        take(n->cond);
        take(n->a);
        take(n->b);
        for (const auto& c : n->items) take(c);
        for (const auto& c : n->named) take(c.value);
        n->depth = h + 1;
        if (n->depth > kMaxNestingDepth) raiseScript(u"Maximum nesting depth exceeded.");
        return n;
    }
    // Registers code that values can name (CODE expressions, function bodies); `layout`
    // is the frame layout a call of it gets.
    uint32_t addCode(const Node* n, uint32_t layout) {
        // The returned id indexes both tables, so the two must grow together. The table does not
        // own the node; the tree does.
        script_->codeTable.push_back(n);
        script_->codeLayouts.push_back(layout);
        return uint32_t(script_->codeTable.size() - 1);
    }

    // ---- frame layouts ----------------------------------------------------------
    // The names of the code being compiled, one table per function body on a stack
    // (the top level's at the bottom, kept to the end for the global slots).
    struct LayoutBuilder {
        uint32_t id;
        std::unordered_map<std::u16string, uint32_t> slots;  // by upper-cased name
    };

    uint32_t openLayout() {
        uint32_t id = uint32_t(script_->layouts.size());
        script_->layouts.emplace_back();
        // The builder must be on the stack before the names are bound, since bindSlot() works on
        // the innermost one. PARAMS and RESULT come first and therefore have slots 0 and 1 in
        // every layout.
        layouts_.push_back({id, {}});
        bindSlot(u"PARAMS");
        bindSlot(u"RESULT");
        return id;
    }
    // Drops just the name table used while compiling; the finished FrameLayout stays in the script
    // under its id.
    void closeLayout() { layouts_.pop_back(); }

    // The slot of a name (upper-cased) in the innermost layout, added when new.
    uint32_t bindSlot(const std::u16string& upper) {
        LayoutBuilder& b = layouts_.back();
        // The new slot is the number of names before insertion, so the third distinct name gets
        // slot 2. Names and hashes are appended in the same step, which keeps a slot equal to its
        // index in the FrameLayout; find() depends on that.
        auto [it, added] = b.slots.try_emplace(upper, uint32_t(b.slots.size()));
        if (added) {
            FrameLayout& l = script_->layouts[b.id];
            l.names.push_back(upper);
            l.hashes.push_back(kw::values::asciiIHash(upper));
        }
        return it->second;
    }
    // Gives a node that names a variable (n.upper set) its slot in the current layout.
    void bindName(Node& n) {
        // A bare "$" after FUNCTION or FOR leaves an empty name, which gets no slot and is not
        // registered.
        if (n.upper.empty()) {
            n.layout = kNoSlotLayout;
            return;
        }
        n.layout = layouts_.back().id;
        n.frameSlot = bindSlot(n.upper);
        // The pointer stays good while the NodePtr is moved around, because the node itself does
        // not move on the heap.
        namedNodes_.push_back(&n);
    }
    // The value holds no pointer to the code, just the script's serial number and the index in
    // codeTable; the two together identify it.
    Value codeValue(std::u16string_view name, uint32_t id) {
        Value v = Value::NewFunction(std::u16string(name));
        auto* f = v.mutFunction();
        f->Set(u"$S", Value::LargeInt(int64_t(script_->serial)));
        f->Set(u"$N", Value::LargeInt(id));
        return v;
    }

    // A short string or a long string (the closing pair) starts here.
    bool startsString() const { return isQuote(sc_.cur()) || sc_.atClose(); }

    // A path of 1 to 9 decimal digits read as an array index; -1 for any other path.
    static int32_t plainIndex(std::u16string_view path) {
        // Nine digits give at most 999999999, which fits int32_t, while ten could overflow.
        // Leading zeros are accepted, so 007 gives 7.
        if (path.empty() || path.size() > 9) return -1;
        int32_t v = 0;
        for (char16_t c : path) {
            if (c < u'0' || c > u'9') return -1;
            v = v * 10 + int32_t(c - u'0');
        }
        return v;
    }

    static bool isPlainVariable(const Node* v) {
        return v && v->kind == NodeKind::Variable && !v->isNamespace && !v->reference && !v->brackets;
    }
    // "$v := $v <op> e": the executor may update v's value in place (appending to a text
    // without copying it), which is unobservable because nothing runs in between.
    static void markSelfUpdate(Node& as) {
        // Compares the target with the left operand of the outermost operator. $s := $s + 1 is
        // marked, but $s := 1 + $s is not, and neither is $s := $s + 1 + 2, whose outer operation
        // has $s + 1 on its left.
        const Node* t = as.x.get();
        const Node* y = as.y.get();
        if (as.op != Op::Assign || !isPlainVariable(t) || !y || y->kind != NodeKind::Operation) return;
        if (y->op == Op::Property || y->op == Op::New || y->op == Op::Unknown || y->op == Op::Not) return;
        if (!y->x || !isPlainVariable(y->x.get()) || y->x->upper != t->upper) return;
        as.selfUpdate = true;
    }

    void expectWord(std::u16string_view upper, std::u16string_view message) {
        sc_.skipWhite();
        if (!sc_.atWord(upper)) raiseScript(std::u16string(message));
        sc_.advance(upper.size());
    }

    // codeBlock: expression { [separator] expression } closing pair
    NodePtr codeBlock() {
        std::vector<NodePtr> results;
        while (true) {
            sc_.skipWhite();
            bool sep = false;
            // longOk is false here so that a closing pair is not read as the start of a long
            // string.
            NodePtr e = expression(true, true, false, &sep);
            bool wasText = isTextConstant(e);
            if (e) results.push_back(std::move(e));
            sc_.skipWhite();
            if (isSeparator(sc_.cur())) {
                sc_.advance();
                sc_.skipWhite();
                if (sc_.atClose()) {
                    sc_.advance(2);
                    break;
                }
                continue;
            }
            if (sc_.atClose()) {
                sc_.advance(2);
                break;
            }
            // No separator is needed when expression() has already consumed one, or when a text
            // constant stands on either side of the gap.
            if (sep || wasText || isQuote(sc_.cur())) continue;
            raiseScript(u"Command separator or script closing expected");
        }
        // NULL and empty expressions were not collected, so a block of nothing else adds no
        // element. A single result stands for the block itself, without a List around it.
        if (results.empty()) return nullptr;
        if (results.size() == 1) return std::move(results.front());
        NodePtr list = node(NodeKind::List);
        list->items = std::move(results);
        return done(std::move(list));
    }

    // expression: primary { property } { high operator primary } { mid operator ... }
    NodePtr expression(bool mid, bool high, bool longOk, bool* consumedSeparator = nullptr) {
        DepthGuard guard(*this);
        sc_.skipWhite();
        if (isSeparator(sc_.cur())) {
            // A separator where an expression should start makes an empty expression. The flag
            // tells the list and statement loops that it is used up, so they do not demand another
            // one.
            sc_.advance();
            if (consumedSeparator) *consumedSeparator = true;
            return nullptr;
        }
        NodePtr n = primary(longOk);
        n = properties(std::move(n));
        // The flags choose the operator loops for this level. In 1 + 2 * 3 the mid loop reads its
        // right side with high set, so 2 * 3 is grouped first; in 1 * 2 + 3 the high loop takes
        // just 2, and the sum gets 1 * 2 on its left.
        if (high) n = highLevel(std::move(n));
        if (mid) n = midLevel(std::move(n));
        return n;
    }

    // property: "." name [ "(" expression ")" ]
    NodePtr properties(NodePtr n) {
        while (true) {
            sc_.skipWhite();
            if (sc_.cur() != u'.') return n;
            sc_.advance();
            sc_.skipWhite();
            std::u16string name = sc_.readPropertyName();
            if (name.empty()) raiseScript(u"Script Error! Terminated with " + quoted(std::u16string(1, sc_.cur())));
            sc_.skipWhite();
            NodePtr op = node(NodeKind::Operation);
            op->op = Op::Property;
            op->text = u".";
            op->x = std::move(n);
            char16_t c = sc_.cur();
            char16_t close = closingFor(c);
            bool begin = sc_.atWord(u"BEGIN");
            if (close || begin) {
                sc_.advance(begin ? 5 : 1);
                sc_.skipWhite();
                NodePtr idx = node(NodeKind::IndexedProperty);
                idx->text = std::move(name);
                // Empty brackets are allowed and leave idx->x null.
                if (!(begin ? sc_.atWord(u"END") : sc_.cur() == close)) idx->x = expression(true, true, true);
                sc_.skipWhite();
                if (!(begin ? sc_.atWord(u"END") : sc_.cur() == close)) raiseScript(u"Closing expected");
                sc_.advance(begin ? 3 : 1);
                op->y = done(std::move(idx));
            } else {
                const Node* x = op->x.get();
                op->constPath = true;
                // Folds a chain of plain names into one path. For $a.b.c the outer operation has
                // base $a and path b.c, while its x still holds $a.b. constPath is taken over from
                // the step to the left, so once a step lacks it all later steps lack it too.
                if (x && x->kind == NodeKind::Operation && x->op == Op::Property) {
                    op->constPath = x->constPath;
                    op->base = x->base;
                    op->path = x->path + u"." + name;
                } else {
                    op->base = x;
                    op->path = name;
                }
                if (op->constPath) {
                    op->upper = asciiUpper(op->path);
                    op->pathMoves = pathMovesCursor(op->upper);
                    // The whole path must be digits: $a.3 gives 3, while $a.3.4 has the path 3.4
                    // and gives -1 because of the dot.
                    op->constIndex = plainIndex(op->upper);
                }
                // Moves the name away, so the path has to be built before this.
                op->y = constant(Value::Text(std::move(name)));
            }
            n = done(std::move(op));
        }
    }

    // high: ("*" | "/" | "%" | "^" | DIV | MOD) operand
    NodePtr highLevel(NodePtr n) {
        while (true) {
            sc_.skipWhite();
            char16_t c = sc_.cur();
            std::u16string text;
            // With "=" behind it the sign is an assignment such as *=, which midLevel() handles.
            if ((c == u'*' || c == u'/' || c == u'%' || c == u'^') && sc_.peek() != u'=') {
                text.assign(1, c);
                sc_.advance();
            } else if (sc_.atWord(u"DIV") || sc_.atWord(u"MOD")) {
                text = sc_.readName();
            } else {
                return n;
            }
            sc_.skipWhite();
            NodePtr op = node(NodeKind::Operation);
            op->op = resolveOperator(text);
            op->text = std::move(text);
            op->x = std::move(n);
            // The right side is one operand with its properties and no operators, so the loop
            // groups to the left: 8 / 4 / 2 is (8 / 4) / 2, and 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2.
            op->y = expression(false, false, true);
            n = done(std::move(op));
        }
    }

    // mid: assignment | comparison | other operator | operator word
    NodePtr midLevel(NodePtr n) {
        static constexpr std::u16string_view kWords[] = {u"AND", u"OR",  u"XOR", u"IN", u"IS",
                                                         u"DIV", u"MOD", u"SHL", u"SHR"};
        while (true) {
            sc_.skipWhite();
            char16_t c = sc_.cur();
            // Must come before the operator test, because these characters are operator characters
            // as well.
            if (isAssignChar(c) && sc_.peek() == u'=') {
                // n is the whole left side read so far. In $a + $b := 1 it is already the sum, so
                // the assignment is refused.
                if (!n || !(n->kind == NodeKind::Variable || (n->kind == NodeKind::Operation && n->op == Op::Property)))
                    raiseScript(u"Left side can not be assigned to");
                std::u16string text = sc_.readOperator();
                sc_.skipWhite();
                NodePtr as = node(NodeKind::Assign);
                as->op = resolveAssignment(text);
                as->text = std::move(text);
                as->x = std::move(n);
                // The right side is a full expression, which makes chained assignments nest to the
                // right: $a := $b := 1 is $a := ($b := 1).
                as->y = expression(true, true, true);
                markSelfUpdate(*as);
                n = done(std::move(as));
                continue;
            }
            bool comparison = c == u'<' || c == u'=' || c == u'>' || (c == u'!' && sc_.peek() == u'=');
            if (comparison || (c != 0 && isOperatorChar(c))) {
                std::u16string text = sc_.readOperator();
                sc_.skipWhite();
                NodePtr op = node(NodeKind::Operation);
                op->op = resolveOperator(text);
                op->text = std::move(text);
                op->x = std::move(n);
                // A comparison takes everything after it as its right side: 1 < 2 + 3 compares 1
                // with the sum, and an AND that follows a comparison falls inside the right
                // operand unless brackets end it. Other operators read one high-level operand, so
                // 10 - 4 - 3 is (10 - 4) - 3.
                op->y = comparison ? expression(true, true, true) : expression(false, true, true);
                n = done(std::move(op));
                continue;
            }
            bool word = false;
            for (auto w : kWords)
                if (sc_.atWord(w)) {
                    word = true;
                    break;
                }
            // An unknown word ends the expression without an error. This is how THEN, DO, TO, ELSE
            // and UNTIL are left for the rule that waits for them.
            if (!word) return n;
            std::u16string text = sc_.readName();
            sc_.skipWhite();
            NodePtr op = node(NodeKind::Operation);
            op->op = resolveOperator(text);
            op->text = std::move(text);
            op->x = std::move(n);
            // Operator words share one level with + and -, grouped from the left, so $a OR $b AND
            // $c is ($a OR $b) AND $c.
            op->y = expression(false, true, true);
            n = done(std::move(op));
        }
    }

    NodePtr primary(bool longOk) {
        sc_.skipWhite();
        char16_t c = sc_.cur();
        if ((c == u'!' || c == u'#' || c == u'-' || c == u'^') && sc_.peek() != u'=') {
            sc_.advance();
            NodePtr op = node(NodeKind::Operation);
            op->text.assign(1, c);
            op->op = resolveOperator(op->text);
            // A leading sign binds tighter than binary operators but looser than a property: -2 *
            // 3 is (-2) * 3, and -$a.b negates $a.b. The missing x is what tells this from a
            // binary operation.
            op->y = expression(false, false, true);
            return done(std::move(op));
        }
        if (isQuote(c)) return constant(Value::Text(sc_.readShortString()));
        if (isDigit(c)) return constant(sc_.readNumber());
        if (closingFor(c)) return list();
        // Where an operand is due, the closing pair starts a long string instead of ending the
        // block. codeBlock() is the one caller that rules this out for its own expressions.
        if (longOk && sc_.atClose()) return constant(Value::Text(sc_.readLongString()));
        if (!isNameStart(c) || sc_.atEnd())
            raiseScript(u"Script Error! Terminated with " + quoted(std::u16string(1, c)));
        if (sc_.atWord(u"BEGIN")) return list();
        std::u16string name = sc_.readName();
        // Keywords are compared in upper case, while the name as written is kept for node texts
        // and messages.
        std::u16string word = asciiUpper(name);
        sc_.skipWhite();
        return keywordOrName(std::move(name), word);
    }

    NodePtr keywordOrName(std::u16string name, const std::u16string& w) {
        if (w == u"CODE") {
            NodePtr code = node(NodeKind::Code);
            code->y = expression(true, true, true);
            // CODE around a constant needs no table entry, as the constant itself becomes the
            // value. Other code is registered with the current layout, not a new one, so it shares
            // the variable slots of the function around it.
            if (code->y && code->y->kind == NodeKind::Constant) {
                code->value = code->y->value;
            } else if (code->y) {
                code->codeId = addCode(code->y.get(), layouts_.back().id);
                code->value = codeValue(u"@", code->codeId);
            }
            return done(std::move(code));
        }
        if (w == u"NEW") {
            if (!isNameStart(sc_.cur()) || sc_.atEnd()) raiseScript(u"Type name expected after NEW");
            std::u16string type = asciiUpper(sc_.readName());
            if (!isNewType(type)) raiseScript(u"Type " + quoted(type) + u" not supported in NEW");
            sc_.skipWhite();
            NodePtr op = node(NodeKind::Operation);
            op->op = Op::New;
            op->text = std::move(type);
            return done(std::move(op));
        }
        // NULL is represented by a null NodePtr, so every user of an expression result must be
        // ready for null.
        if (w == u"NULL" || w == u"NIL") return nullptr;
        if (w == u"NOT" || w == u"RAISE") {
            NodePtr op = node(NodeKind::Operation);
            op->text = w;
            // RAISE has no operator of its own: it is Op::Unknown with its word in text. Both
            // words take the whole expression that follows, so NOT $a = $b is NOT ($a = $b).
            op->op = w == u"NOT" ? Op::Not : Op::Unknown;
            op->y = expression(true, true, true);
            return done(std::move(op));
        }
        if (w == u"IF") {
            NodePtr n = node(NodeKind::If);
            n->cond = expression(true, true, true);
            expectWord(u"THEN", u"\"IF\" statement: \"THEN\" expected");
            n->x = expression(true, true, true);
            sc_.skipWhite();
            // A word directly after the THEN part has to be ELSE; anything else, such as a
            // separator or a bracket, ends the statement and leaves y null.
            if (isNameStart(sc_.cur()) && !sc_.atEnd()) {
                if (!sc_.atWord(u"ELSE")) raiseScript(u"\"IF\" statement: \"ELSE\" or \";\" expected");
                sc_.advance(4);
                n->y = expression(true, true, true);
            }
            return done(std::move(n));
        }
        if (w == u"REPEAT") return repeatLoop();
        if (w == u"WHILE" || w == u"FOREACH") {
            NodePtr n = node(w == u"WHILE" ? NodeKind::While : NodeKind::ForEach);
            n->cond = expression(true, true, true);
            expectWord(u"DO", w == u"WHILE" ? u"\"WHILE\" statement: \"DO\" expected"
                                            : u"\"FOREACH\" statement: \"DO\" expected");
            n->x = expression(true, true, true);
            return done(std::move(n));
        }
        if (w == u"FOR") return forLoop();
        if (w == u"FUNCTION") {
            if (opt_.denyScriptFunctionCalls)
                raiseScript(u"Local script Functions denied (see Script Compiler properties).");
            NodePtr n = node(NodeKind::FunctionDecl);
            if (!isNameStart(sc_.cur()) || sc_.atEnd())
                raiseScript(u"\"FUNCTION\" declaration: Function name expected");
            std::u16string fname = sc_.readName();
            if (fname[0] != u'$')
                raiseScript(u"\"FUNCTION\" declaration: Script Function names have to start with \"$\"");
            n->text = fname.substr(1);
            n->upper = asciiUpper(n->text);
            n->nameHash = kw::values::asciiIHash(n->text);
            // The function's name must be bound before the new layout opens, so that it becomes a
            // variable of the surrounding code and not a local of its own body. Names read between
            // openLayout() and closeLayout() belong to the body.
            bindName(*n);
            uint32_t body = openLayout();
            n->x = expression(true, true, true);
            closeLayout();
            if (n->x) {
                n->codeId = addCode(n->x.get(), body);
            }
            n->value = codeValue(u"!!", n->codeId);
            // A function without a body has no table entry, so its value is replaced by one
            // without $S and $N, and it is not listed among the declared functions.
            if (!n->x) n->value = Value::NewFunction(u"!!");
            else script_->declaredFunctions.push_back({n->value.object(), n->codeId});
            return done(std::move(n));
        }
        if (w == u"TRUE" || w == u"FALSE") return constant(Value::Boolean(w == u"TRUE"));
        // From here on a keyword stands where an operand is due, so IF directly followed by THEN
        // reports a THEN without IF. DIV, MOD, SHL and SHR are not refused and go on to
        // nameReference() like other names.
        if (w == u"AND" || w == u"OR" || w == u"XOR" || w == u"IN" || w == u"IS")
            raiseScript(quoted(w) + u" without Left-side parameter");
        if (w == u"ELSE") raiseScript(u"\"ELSE\" without \"IF\"");
        if (w == u"UNTIL") raiseScript(u"\"UNTIL\" without \"REPEAT\"");
        if (w == u"DO") raiseScript(u"\"DO\" without \"WHILE\", \"FOR\" or \"FOREACH\"");
        if (w == u"TO" || w == u"DOWNTO") raiseScript(quoted(w) + u" without \"FOR\"");
        if (w == u"END") raiseScript(u"\"END\" without \"BEGIN\"");
        if (w == u"THEN") raiseScript(u"\"THEN\" without \"IF\"");
        return nameReference(std::move(name), w);
    }

    // A variable, reference, namespace access or built-in call, with optional arguments.
    NodePtr nameReference(std::u16string name, const std::u16string& w) {
        bool bracket = closingFor(sc_.cur()) != 0 || sc_.atWord(u"BEGIN");
        if (name[0] == u'$' || name[0] == u'@' || isNamespaceWord(w)) {
            NodePtr n = node(NodeKind::Variable);
            if (isNamespaceWord(w)) {
                // A namespace node is not bound to a slot. REQUEST, RESPONSE and SESSION need
                // brackets or a property after them, whereas the other namespace words may stand
                // alone.
                n->isNamespace = true;
                n->text = w;
                if (!bracket && (w == u"REQUEST" || w == u"RESPONSE" || w == u"SESSION") && sc_.cur() != u'.')
                    raiseScript(u"Parameter expected after " + w);
            } else {
                if (name.size() == 1)
                    raiseScript(name[0] == u'$' ? u"Parameter expected after $" : u"Parameter expected after @");
                n->reference = name[0] == u'@';
                n->text = name.substr(1);
                n->upper = asciiUpper(n->text);
                n->nameHash = kw::values::asciiIHash(n->text);
                n->isResult = n->upper == u"RESULT";
                // isResult ignores case and resultExact does not: $Result sets the first and
                // leaves the second false.
                n->resultExact = n->text == u"RESULT";
                bindName(*n);
            }
            if (bracket) {
                // Set for empty brackets too, which tells $f() from $f; hasParams is set just for
                // positional arguments.
                n->brackets = true;
                arguments(*n);
            }
            return done(std::move(n));
        }
        // A built-in function call.
        const TKwFunctionGroup* group = opt_.group;
        // Without a group the name cannot be checked here, so the call is compiled unless calls
        // are denied. With a group, an unknown name is reported before the denial.
        if (!group) {
            if (opt_.denyKWFunctionCalls)
                raiseScript(u"Can not call KW Function " + quoted(name) +
                            u" (no FunctionGroup and KW Function calls denied).");
        } else {
            if (!group->FunctionExists(name))
                raiseScript(u"KW Function " + quoted(name) + u" not found in FunctionGroup.");
            if (opt_.denyKWFunctionCalls)
                raiseScript(u"Can not call KW Function " + quoted(name) + u" (KW Function calls denied).");
        }
        NodePtr n = node(NodeKind::Call);
        n->text = std::move(name);
        // Numbers the call sites, not the functions: two calls of the same function get two slots.
        n->varSlot = script_->callSlots++;
        // The function is looked up ahead of time just when the group says that its index decides
        // everything. The lookup uses n->text because name has been moved from.
        if (group && group->IndexDecidesAll()) n->function = group->FindIndexed(n->text);
        if (bracket) arguments(*n);
        return done(std::move(n));
    }

    struct ListItems {
        std::vector<NodePtr> items;
        std::vector<NamedArg> named;
        bool isNamed = false;
        bool empty = true;  // closed at once
    };

    // list: opening bracket [ element { separator element } ] matching closing bracket
    ListItems listItems() {
        ListItems out;
        bool begin = sc_.atWord(u"BEGIN");
        std::u16string opener = begin ? std::u16string(sc_.peekWord().size(), u' ') : std::u16string(1, sc_.cur());
        if (begin) {
            size_t n = opener.size();
            opener.clear();
            // Keep the word as written for the mismatch message.
            for (size_t i = 0; i < n; ++i) {
                opener.push_back(sc_.cur());
                sc_.advance();
            }
        } else {
            sc_.advance();
        }
        char16_t close = begin ? 0 : closingFor(opener[0]);
        // BEGIN is closed by END alone, and a bracket by its own partner; a different closer is
        // reported further down together with the opener.
        auto atOwnClose = [&] { return begin ? sc_.atWord(u"END") : sc_.cur() == close; };
        auto atAnyClose = [&] {
            char16_t c = sc_.cur();
            return c == u')' || c == u']' || c == u'}' || sc_.atWord(u"END");
        };
        auto consumeClose = [&] { sc_.advance(begin ? 3 : 1); };
        sc_.skipWhite();
        if (atOwnClose()) {
            consumeClose();
            return out;
        }
        out.empty = false;
        // The first element decides for the whole list. In a list that starts unnamed, later
        // elements are not tested for names.
        out.isNamed = sc_.atNamedElement();
        int64_t index = 0;
        while (true) {
            sc_.skipWhite();
            // Tested before each element, so a separator right before the closing bracket adds no
            // item.
            if (atOwnClose()) {
                consumeClose();
                break;
            }
            std::u16string name;
            if (out.isNamed && sc_.atNamedElement()) {
                while (isNameChar(sc_.cur()) && !sc_.atEnd()) {
                    name.push_back(sc_.cur());
                    sc_.advance();
                }
                sc_.skipWhite();
                sc_.advance();  // the colon
            } else if (out.isNamed) {
                // An unnamed element in a named list is called by its position counted from 0: in
                // a list of a:1 and then 5, the 5 gets the name 1.
                name = kw::values::intToText(index);
            }
            bool sep = false;
            NodePtr e = expression(true, true, true, &sep);
            bool wasText = isTextConstant(e);
            if (out.isNamed) {
                // A null element is dropped from a named list but keeps its place in a positional
                // one, so 1, two separators and 3 give three items with the middle one null.
                if (e) out.named.push_back(NamedArg{std::move(name), std::move(e)});
            } else {
                out.items.push_back(std::move(e));
            }
            ++index;
            if (sep) continue;
            sc_.skipWhite();
            if (isSeparator(sc_.cur())) {
                sc_.advance();
                continue;
            }
            if (atAnyClose()) {
                if (!atOwnClose())
                    raiseScript(u"Opened with " + quoted(opener) + u", closing with " +
                                quoted(std::u16string(1, sc_.cur())) + u"?");
                consumeClose();
                break;
            }
            // As in codeBlock(), text may stand next to another element without a separator. A
            // closing pair counts as text here because long strings are allowed inside lists.
            if (wasText || startsString()) continue;
            raiseScript(u"List separator or closing expected");
        }
        return out;
    }

    // Bracketed arguments after a name: positional ones form PARAMS, named ones fields.
    void arguments(Node& n) {
        ListItems li = listItems();
        // Moves the node's position from the opening bracket to the place just after the closing
        // one.
        here(n);
        if (li.empty) return;
        if (li.isNamed) {
            n.named = std::move(li.named);
        } else {
            // Passing NULL alone still counts as an argument: items then holds one null pointer
            // and hasParams is true.
            n.hasParams = true;
            n.items = std::move(li.items);
        }
    }

    // A bracket list as a value: nothing, one element, an array, or a record.
    NodePtr list() {
        ListItems li = listItems();
        if (li.isNamed) {
            if (li.named.empty()) return nullptr;
            NodePtr r = node(NodeKind::RecordList);
            r->named = std::move(li.named);
            return done(std::move(r));
        }
        size_t nonEmpty = 0;
        for (const auto& e : li.items) nonEmpty += e != nullptr;
        if (nonEmpty == 0) return nullptr;
        // Brackets of any kind around a single value merely group it, so [5] is 5 and not an
        // array. From two values on a List is built, which keeps the null places; a named list
        // stays a record even with one field.
        if (nonEmpty == 1) {
            for (auto& e : li.items)
                if (e) return std::move(e);
        }
        NodePtr l = node(NodeKind::List);
        l->items = std::move(li.items);
        return done(std::move(l));
    }

    // REPEAT statements UNTIL condition
    NodePtr repeatLoop() {
        NodePtr n = node(NodeKind::Repeat);
        NodePtr body = node(NodeKind::List);
        while (true) {
            sc_.skipWhite();
            if (sc_.atWord(u"UNTIL")) {
                sc_.advance(5);
                break;
            }
            bool sep = false;
            NodePtr e = expression(true, true, true, &sep);
            bool wasText = isTextConstant(e);
            if (e) body->items.push_back(std::move(e));
            if (sep) continue;
            sc_.skipWhite();
            if (isSeparator(sc_.cur())) {
                sc_.advance();
                continue;
            }
            // UNTIL needs no separator before it; the top of the loop consumes the word.
            if (sc_.atWord(u"UNTIL") || wasText || startsString()) continue;
            raiseScript(u"\"REPEAT\" statement: Command separator or \"UNTIL\" expected");
        }
        // The body is a List even when it holds one statement or none.
        n->x = done(std::move(body));
        n->cond = expression(true, true, true);
        return done(std::move(n));
    }

    // FOR $v := start (TO | DOWNTO) end DO body
    NodePtr forLoop() {
        NodePtr n = node(NodeKind::For);
        if (!isNameStart(sc_.cur()) || sc_.atEnd()) raiseScript(u"\"FOR\" statement: Variable name expected");
        std::u16string v = sc_.readName();
        if (v[0] != u'$') raiseScript(u"\"FOR\" statement: Variable name has to start with \"$\"");
        n->text = v.substr(1);
        n->upper = asciiUpper(n->text);
        n->nameHash = kw::values::asciiIHash(n->text);
        // The loop variable takes a slot in the current layout and has no scope of its own, so it
        // is the same variable as that name elsewhere in the function.
        bindName(*n);
        sc_.skipWhite();
        if (!(sc_.cur() == u':' && sc_.peek() == u'=')) raiseScript(u"\"FOR\" statement: \":=\" expected");
        sc_.advance(2);
        // The start value ends at TO or DOWNTO, because midLevel() stops at words that are not
        // operators.
        n->a = expression(true, true, true);
        sc_.skipWhite();
        if (sc_.atWord(u"TO")) {
            sc_.advance(2);
        } else if (sc_.atWord(u"DOWNTO")) {
            sc_.advance(6);
            n->downTo = true;
        } else {
            raiseScript(u"\"FOR\" statement: \"TO\" or \"DOWNTO\" expected");
        }
        n->b = expression(true, true, true);
        expectWord(u"DO", u"\"FOR\" statement: \"DO\" expected");
        n->x = expression(true, true, true);
        return done(std::move(n));
    }

    Scanner sc_;
    // A reference, so the options object must stay alive during compile().
    const CompileOptions& opt_;
    std::shared_ptr<CompiledScript> script_;
    uint32_t depth_ = 0;
    // front() is the top level and back() the function body being compiled.
    std::vector<LayoutBuilder> layouts_;
    std::vector<Node*> namedNodes_;
};

}  // namespace

int64_t FrameLayout::find(std::u16string_view name, uint32_t hash) const noexcept {
    // The stored hash filters first and the case-insensitive comparison settles collisions. The
    // caller's hash must be computed as asciiIHash() does, or a name that is present is not found.
    // The index returned is the slot given by bindSlot().
    for (size_t i = 0; i < names.size(); ++i)
        if (hashes[i] == hash && kw::values::asciiIEquals(names[i], name)) return int64_t(i);
    return -1;
}

std::shared_ptr<const CompiledScript> compileScript(std::u16string_view text, const CompileOptions& options) {
    // compile() and codeBlock() step over the pairs with a fixed advance of 2, so other lengths
    // must be refused before scanning.
    if (options.scriptOpen.size() != 2) raiseScript(u"Need 2 characters for Script opening");
    if (options.scriptClose.size() != 2) raiseScript(u"Need 2 characters for Script closing");
    // Declared outside the try block so that the handler can still ask it for the position.
    Compiler compiler(text, options);
    try {
        return compiler.compile();
    } catch (const KwError& e) {
        // The position is where the scanner stood when the error was raised, which can lie beyond
        // the text that caused it. The first error's class and message go into the new text, since
        // the class becomes kErrScript; exceptions other than KwError pass through unchanged.
        std::u16string msg = formatPosition(compiler.row(), compiler.col());
        msg += u' ';
        msg += kw::values::utf8ToUtf16(e.className());
        msg += u" compiling ";
        msg += options.fileName;
        msg += u":\r\n";
        msg += e.message();
        throw KwError(kErrScript, std::move(msg));
    }
}

}  // namespace kw::script
